// Hands an address or a file to the operating system's registered handler, never waiting.
#pragma once

#include <string_view>

namespace platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Logs "could not open <target>: <reason>" itself when the handler cannot be started, with the
  // target quoted as base::quoteForLog quotes it.
  virtual void open(std::string_view target) = 0;
};

}  // namespace platform
