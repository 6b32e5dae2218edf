// Hands an address or a file to the operating system's registered handler, never waiting.
#pragma once

#include <string_view>

namespace platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Logs "could not open %q: %v" itself when the handler cannot be started.
  virtual void open(std::string_view target) = 0;
};

}  // namespace platform
