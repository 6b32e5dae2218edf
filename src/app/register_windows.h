// The Windows shell's per-application registration of the companion's executable under the
// current user: its display name, the command that opens a file, and the supported extensions.
// It never makes the companion the default program. The only code that writes the registry.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/registry.h"

namespace app {

inline constexpr std::string_view appKeyPath =
    "Software\\Classes\\Applications\\Quenlark-Companion.exe";

// "\"<exePath>\" \"%1\"": the path unchanged between double quotes, then the shell's placeholder
// for the chosen file.
std::string openCommand(std::string_view exePath);

// Writes the four values for `exePath` (step one's outcome: the executable's path or why it is
// not known) and logs one line. A value that holds its data already is not written again. Every
// key opened is closed, the last opened first, on every path. On success the shell is told that
// associations changed, when a value did.
void registerFileAssociation(platform::Registry& registry,
                             const base::Result<std::string>& exePath);

}  // namespace app
