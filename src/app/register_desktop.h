// The freedesktop.org counterpart of register_windows: a desktop entry in the user's data folder
// that offers the companion's executable for PDF and Markdown files without showing it in menus,
// and the icon it names, laid out as freedesktop.org's Desktop Entry and Icon Theme formats ask.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace app {

inline constexpr std::string_view desktopEntryName = "quenlark-companion.desktop";
inline constexpr std::string_view iconName = "quenlark-companion";

// `arg` as one double-quoted argument of an Exec key, or an error for a text the format cannot
// carry (bytes that are not UTF-8, control characters other than tab, line feed and carriage
// return).
base::Result<std::string> quoteExecArgument(std::string_view arg);

// The whole entry for `exePath`.
base::Result<std::string> desktopEntry(std::string_view exePath);

// Installs every PNG image of `ico` as the entry's icon in the hicolor theme under `dataDir`
// (<dataDir>/icons/hicolor/<w>x<h>/apps/quenlark-companion.png), then writes the entry for
// `exePath` to <dataDir>/applications/quenlark-companion.desktop, each file replaced whole. The
// per-user registration below and the package's build (package_files_main.cc, with <dataDir> a
// staging copy of /usr/share) both write their files with it, so the two cannot differ.
base::Status writeDesktopFiles(std::string_view dataDir, std::string_view exePath,
                               std::string_view ico);

// writeDesktopFiles into the user's data folder, then logs one line. `dataDir` and `exePath` are
// the outcomes of looking them up.
void registerDesktopEntry(const base::Result<std::string>& dataDir,
                          const base::Result<std::string>& exePath, std::string_view ico);

}  // namespace app
