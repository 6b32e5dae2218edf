// Prints where the companion installs itself for this user, as the program works it out (and
// makes its folder, as the program does): scripts/run puts a fresh build there.
//   install_path
// Fails, saying why, when the user has no application-data folder.
#include <cstdio>

#include "app/self_install.h"

int main() {
  const auto path = app::canonicalInstallPath();
  if (!path.ok()) {
    std::fprintf(stderr, "install_path: %s\n", path.error().message().c_str());
    return 1;
  }
  std::printf("%s\n", path.value().c_str());
  return 0;
}
