// The desktop entries the Linux registration writes pass desktop-file-validate, the freedesktop.org
// checker (Debian's desktop-file-utils), whatever the executable's path holds.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "app/icon.h"
#include "app/register_desktop.h"
#include "child_process.h"
#include "log_capture.h"
#include "platform/paths.h"
#include "temp_dir.h"

namespace {

using testing_support::LogCapture;
using testing_support::TempDir;

// The tool's full path from $PATH, or "" when it is not installed.
std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path == nullptr ? "" : path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = platform::joinPath(dir, name);
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

TEST(DesktopEntryPosix, EntriesPassDesktopFileValidate) {
  const std::string validate = findProgram("desktop-file-validate");
  if (validate.empty()) GTEST_SKIP() << "desktop-file-validate is not installed";
  for (const std::string exe :
       {"/usr/bin/quenlark-companion", "/home/\xc3\x85sa/two words/it's $HOME\\100%/`q`\"x\"",
        "/tab\there/new\nline"}) {
    SCOPED_TRACE(exe);
    TempDir data;
    LogCapture log;
    app::registerDesktopEntry(data.path(), exe, app::iconBytes());
    const std::string file =
        platform::joinPath(platform::joinPath(data.path(), "applications"), app::desktopEntryName);
    EXPECT_EQ(testing_spawn::run(validate, {file}), 0);
  }
}

}  // namespace
