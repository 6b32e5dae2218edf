// What the desktop's "Open with" registration names, read back the way the desktop reads it.
#pragma once

#include <string>

namespace testing_support {

// The program the registration of the user whose data folder is `dataDir` starts (Linux: the
// desktop entry's Exec program; Windows: the current user's registry, whatever `dataDir`), or ""
// when there is none.
std::string registeredProgram(const std::string& dataDir);

}  // namespace testing_support
