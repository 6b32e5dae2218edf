// The open-file dialog of the desktop portal (org.freedesktop.portal.FileChooser), which every
// desktop that runs xdg-desktop-portal shows in its own style.
#pragma once

#include <systemd/sd-bus.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace platform::posix {

struct ChooserRequest {
  std::string_view title, filterName;
  std::string_view patterns;  // "*.pdf;*.txt;", the form the picker's callers give on every OS
};

// Asks for one file (not a folder) and waits on the calling thread, processing `bus`, for the
// user's answer: its path, pickCancelled() when the user cancelled, or an error, one saying that
// no file chooser is available when the desktop has no portal.
base::Result<std::string> chooseFile(sd_bus* bus, const ChooserRequest& request);

// The local path a file:// address names, percent-decoded; an error for any other address.
base::Result<std::string> pathFromFileUri(std::string_view uri);

}  // namespace platform::posix
