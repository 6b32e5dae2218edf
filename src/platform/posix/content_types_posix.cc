#include "platform/content_types.h"
#include "platform/posix/posix_io.h"

namespace platform {
namespace {

// One line of /etc/mime.types: "type ext ext ...", with '#' starting a comment. The type when
// the line names `extension` (without its dot), else "".
std::string_view typeOnLine(std::string_view line, std::string_view extension) {
  line = line.substr(0, line.find('#'));
  std::size_t at = 0;
  const std::string_view type = posix::nextWord(line, at);
  if (type.empty()) return {};
  for (auto word = posix::nextWord(line, at); !word.empty(); word = posix::nextWord(line, at)) {
    if (word == extension) return type;
  }
  return {};
}

}  // namespace

// The table is read on each call, when a file joins the catalogue, rather than held: it is a
// few thousand entries that an idle companion would otherwise keep for nothing.
std::string systemContentType(std::string_view extension) {
  if (extension.size() < 2 || extension.front() != '.') return {};
  std::string found;
  // Without the table (or with part of it) the system simply knows fewer types.
  (void)posix::forEachLine("/etc/mime.types", [&](std::string_view line) {
    found = typeOnLine(line, extension.substr(1));
    return found.empty();
  });
  return found;
}

}  // namespace platform
