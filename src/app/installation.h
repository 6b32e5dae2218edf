// Who keeps the program's files: the program itself, or a package manager.
#pragma once

#include "build_settings.h"

namespace app {

enum class Installation {
  // A downloaded or locally built copy: it copies itself into the per-user folder and runs from
  // there, and writes the per-user desktop entry and icons that offer it under "Open with".
  SelfManaged,
  // Installed by dpkg from the Debian package, which also brings the desktop entry and the icons:
  // it runs where the package put it and writes neither.
  PackageManaged,
};

// Decided when the program is built, not from where it runs: only the package's build
// (scripts/package) is package-managed. A test of the path (say, "under /usr") would have to
// guess. A copy a user put in /usr/local/bin by hand is no package's, and a packaged one can be
// reached through other paths (a merged /bin, a bind mount, a chroot); and were the guess wrong
// the program would either copy itself out of dpkg's hands or leave a downloaded copy running
// from the download folder. The build knows for sure.
inline constexpr Installation builtInstallation =
    settings::packageBuild ? Installation::PackageManaged : Installation::SelfManaged;

}  // namespace app
