// Where things are: the user's data folder, the running executable, and paths in the platform's
// own form. One implementation per OS (posix/paths_posix.cc, win/paths_win.cc). Paths are UTF-8
// at this seam on both.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

// The per-user application-data folder: %AppData% on Windows; $XDG_DATA_HOME, else
// $HOME/.local/share on Linux.
base::Result<std::string> appDataDir();

// The full path of the running executable, links not resolved.
base::Result<std::string> executablePath();

// What the platform's program files end in: ".exe" on Windows, nothing on Linux.
std::string_view executableSuffix();

// `path` made absolute with every link followed and every element spelled as it is on disk (on
// Windows also the drive letter in upper case). Fails when an element does not exist.
base::Result<std::string> resolveLinks(std::string_view path);

// `path` resolved against the working directory and cleaned (the empty path is the working
// directory), in the platform's own separator form.
base::Result<std::string> absolutePath(std::string_view path);

// The last element of `path` by the platform's own rules (on Linux '\' is part of a name).
std::string lastElement(std::string_view path);

// Whether `path` names something beyond the local file system: on Windows a network share
// (\\host\share, //host/share, \\?\UNC\...) or a device namespace (\\.\..., \\?\..., \??\...),
// in either slash direction. Opening one would make the system reach for that host, with the
// user's network credentials. On Linux no path is such.
bool isNetworkOrDevicePath(std::string_view path);

// `dir` and `name` joined with the platform's separator.
std::string joinPath(std::string_view dir, std::string_view name);

}  // namespace platform
