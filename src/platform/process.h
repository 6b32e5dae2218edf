// The process itself: its arguments, its end, the signals it takes, its standard output. One
// implementation per OS (posix/process_posix.cc, win/process_win.cc).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

// Makes every library the process loads from now on come from the system folder only, never
// from the executable's folder or the working directory, which hold whatever was downloaded
// beside the program. Called first thing in main. Nothing to do on Linux, whose loader looks in
// neither.
void loadLibrariesFromSystemOnly();

// The command-line arguments after the program's own name, as UTF-8.
std::vector<std::string> commandLineArgs(int argc, char** argv);

// Keeps the termination requests (SIGINT, SIGTERM) from every thread of the process, so that
// only onTerminationRequest's own thread takes them. Threads inherit the mask of the thread that
// starts them, so main calls this first, before anything can start a thread. Nothing to do on
// Windows, where GUI processes get no such signals.
void blockTerminationRequests();

// Runs `action` on a thread of its own when the process is asked to end (SIGINT, SIGTERM on
// Linux; nothing on Windows, where the tray's Quit does it). The requests must be blocked in
// every thread (blockTerminationRequests), or one may still end the process the default way.
void onTerminationRequest(std::function<void()> action);

// A peer that resets a connection must not end the process: on Linux a write to such a socket
// (sendfile above all, which cannot be told MSG_NOSIGNAL) raises SIGPIPE, whose default action
// kills. Nothing to do on Windows.
void ignoreBrokenPipes();

// Starts `program`, a full path that is never looked up on the search path, with `args` after
// its own name, and does not wait for it. It inherits the environment, the working directory and
// this process's standard output and error where there are any; its standard input is the null
// device, and no other handle or descriptor of this process passes to it.
base::Status startProcess(std::string_view program, const std::vector<std::string>& args);

// Lets the process hold as many descriptors as the system grants it: the soft limit on open
// descriptors goes up to the hard one, as servers do. A desktop session's soft limit is often
// 1024, which a few hundred event streams and their files use up, leaving no room to answer the
// next page. Nothing to do on Windows, which sets no such limit on handles.
void raiseDescriptorLimit();

// How many descriptors the process may hold at once (its soft limit), and how many it holds now.
// 0 for the limit means none is set, as on Windows, where the count is 0 too: a handle there
// costs kernel memory only. On Linux the count lists /proc/self/fd, so it costs a read of a
// folder of that many entries.
std::uint64_t descriptorLimit();
std::uint64_t openDescriptorCount();

// A variable of the process's own environment, which the processes it starts inherit: its value
// ("" when unset), and setting it ("" removes it). Only while no other thread runs.
std::string environmentValue(std::string_view name);
void setEnvironmentValue(std::string_view name, std::string_view value);

// Passes this process's right to bring a window to the front on to process `processId`. Windows
// lets only the program the user is working with (or one it passed the right to) take the
// foreground; a program started from a double-click has it, and a page it has opened through
// another process would otherwise come up behind. A call without the right does nothing. Nothing
// to do on Linux, whose window managers decide this themselves.
void allowForeground(std::uint32_t processId);

// Ends the process at once with `status`, running no destructors: background tasks end with it.
[[noreturn]] void exitProcess(int status);

// Standard output as the log writes to it. Whoever reads it (a terminal, a pipe to another
// program) may stop reading; the program's lines must never wait for them.
class StandardOutput {
 public:
  enum class Written {
    All,
    Dropped,  // the reader is not keeping up: the data (or what is left of it) was not written
    Failed,   // no usable standard output, or the reader has gone
  };
  virtual ~StandardOutput() = default;
  // All of `data` with one unbuffered call, unless that would have to wait. On Windows the write
  // may wait: a GUI process there has no standard output unless started with one redirected.
  virtual Written write(std::string_view data) = 0;
  static std::unique_ptr<StandardOutput> open();
};

}  // namespace platform
