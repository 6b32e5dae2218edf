// A build step of the Debian package: writes the desktop entry and the icons the package installs
// under /usr/share, with the very code a self-managed copy writes its per-user ones with.
//   package_files SHARE_DIR EXECUTABLE
// SHARE_DIR is the staging copy of /usr/share; EXECUTABLE is where the package puts the program.
#include <cstdio>

#include "app/icon.h"
#include "app/register_desktop.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: package_files SHARE_DIR EXECUTABLE\n", stderr);
    return 2;
  }
  if (auto written = app::writeDesktopFiles(argv[1], argv[2], app::iconBytes()); !written.ok()) {
    std::fprintf(stderr, "package_files: %s\n", written.error().message().c_str());
    return 1;
  }
  return 0;
}
