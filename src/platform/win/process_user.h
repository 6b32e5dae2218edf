// Whether another process runs as the same user as this one, told by the users named in the two
// processes' access tokens.
#pragma once

#include <windows.h>

#include <string>

#include "base/error.h"

namespace platform::win {

// Other: a different user, or a process this one may not inspect (a standard user cannot open
// other users' processes). Unknown: no such process, or its token could not be read otherwise.
enum class ProcessUser { Current, Other, Unknown };
ProcessUser processUser(DWORD pid);

// The SID of the user this process runs as, in its string form ("S-1-5-21-...").
base::Result<std::wstring> currentUserSid();

}  // namespace platform::win
