#include <fstream>
#include <sstream>
#include <unordered_map>

#include "platform/content_types.h"

namespace platform {
namespace {

// /etc/mime.types: "type ext ext ..." per line, '#' starts a comment. The first type named for
// an extension wins.
std::unordered_map<std::string, std::string> loadMimeTypes() {
  std::unordered_map<std::string, std::string> types;
  std::ifstream in("/etc/mime.types");
  std::string line;
  while (std::getline(in, line)) {
    if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string type, ext;
    if (!(words >> type)) continue;
    while (words >> ext) types.emplace("." + ext, type);
  }
  return types;
}

}  // namespace

std::string systemContentType(std::string_view extension) {
  static const auto* types = new std::unordered_map<std::string, std::string>(loadMimeTypes());
  const auto it = types->find(std::string(extension));
  return it == types->end() ? std::string() : it->second;
}

}  // namespace platform
