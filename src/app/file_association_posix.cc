// On Linux desktops the companion is offered through a desktop entry in the user's data folder.
#include "app/file_association.h"
#include "app/icon.h"
#include "app/register_desktop.h"
#include "platform/paths.h"

namespace app {

void registerAsOpener() {
  registerDesktopEntry(platform::appDataDir(), platform::executablePath(), iconBytes());
}

}  // namespace app
