// Operating-system facts and file-system calls that differ between Windows and Linux.
// One implementation per OS (win/system_win.cc, posix/system_posix.cc), chosen by the build.
// Paths are UTF-8 at this seam on both.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

// Sets a listening socket's options before it is bound. Linux: SO_REUSEADDR, so a restart can
// bind while old connections linger in TIME_WAIT. Windows: SO_EXCLUSIVEADDRUSE, so no other
// program can bind the same port beside it (SO_REUSEADDR there would allow exactly that).
base::Status prepareListener(std::intptr_t nativeSocket);

// Who runs the TCP listener on 127.0.0.1:`port`: the user running this process, another user,
// or Unknown when no such listener is found or its owner cannot be told.
enum class ListenerOwner { CurrentUser, OtherUser, Unknown };
ListenerOwner loopbackListenerOwner(std::uint16_t port);

// The per-user application-data folder: %AppData% on Windows; $XDG_DATA_HOME, else
// $HOME/.local/share on Linux.
base::Result<std::string> appDataDir();

// The full path of the running executable, links not resolved.
base::Result<std::string> executablePath();

// The command-line arguments after the program's own name, as UTF-8.
std::vector<std::string> commandLineArgs(int argc, char** argv);

// `path` resolved against the working directory and cleaned (the empty path is the working
// directory), in the platform's own separator form.
base::Result<std::string> absolutePath(std::string_view path);

// The last element of `path` by the platform's own rules (on Linux '\' is part of a name).
std::string lastElement(std::string_view path);

// `dir` and `name` joined with the platform's separator.
std::string joinPath(std::string_view dir, std::string_view name);

struct FileStatus {
  bool isDirectory = false;
  // A plain file on disk: not a folder, FIFO, socket, device or (on Windows) pipe or console.
  bool isRegular = false;
  std::int64_t size = 0;
};

// The status of `path`, following links.
base::Result<FileStatus> statPath(std::string_view path);

// Creates `path` and its missing parents (owner-only where the file system has permissions);
// an existing folder is fine.
base::Status createDirectories(std::string_view path);

// The content type the operating system registers for a lower-case extension with its dot, as
// registered (no charset rules applied), or "" when there is none. Loaded once, thread-safe.
std::string systemContentType(std::string_view extension);

// Runs `action` on a thread of its own when the process is asked to end (SIGINT, SIGTERM on
// Linux; nothing on Windows, where the tray's Quit does it). Call before starting any thread.
void onTerminationRequest(std::function<void()> action);

// A peer that resets a connection must not end the process: on Linux a write to such a socket
// (sendfile above all, which cannot be told MSG_NOSIGNAL) raises SIGPIPE, whose default action
// kills. Nothing to do on Windows.
void ignoreBrokenPipes();

// Ends the process at once with `status`, running no destructors: background tasks end with it.
[[noreturn]] void exitProcess(int status);

// The local calendar time of `t`. Thread-safe, and reads the zone settings only once (the C
// library's localtime() may read them again on every call).
std::tm localTime(std::time_t t);

// Writes all of `data` to standard output with one unbuffered call; false when that fails.
bool writeStdout(std::string_view data);

// A file opened for appending (created owner-only when missing); each write lands at the end.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  virtual bool write(std::string_view data) = 0;
  static base::Result<std::unique_ptr<AppendFile>> open(std::string_view path);
};

}  // namespace platform
