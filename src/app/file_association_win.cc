// On Windows the companion is offered through the shell's per-application registration.
#include "app/file_association.h"
#include "app/register_windows.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace app {

void registerAsOpener() {
  const auto exePath = platform::executablePath();
  registerFileAssociation(*platform::makeRegistry(), exePath);
}

}  // namespace app
