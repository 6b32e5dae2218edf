#include <fstream>
#include <sstream>

#include "app/register_desktop.h"
#include "platform/paths.h"
#include "registered_program.h"

namespace testing_support {

std::string registeredProgram(const std::string& dataDir) {
  std::ifstream in(platform::joinPath(platform::joinPath(dataDir, "applications"),
                                      std::string(app::desktopEntryName)));
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Exec=\"")) continue;
    // The first argument, quoted: a backslash takes the character after it as it is.
    std::string program;
    for (std::size_t i = 6; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      program += line[i];
    }
    return program;
  }
  return {};
}

}  // namespace testing_support
