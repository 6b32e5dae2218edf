/*
 * Answers the program's questions to the system and wraps the calls that differ by platform:
 * socket owners, paths, directories, content types, signals and plain output. The functions are
 * mostly independent; errnoError and writeAll are the pieces they share. The owner lookup runs
 * from the kernel's text tables through parsed rows to a comparison of user ids. Signal setup is
 * the part that depends on order, since it changes the calling thread's mask and later threads
 * inherit it.
 */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "base/path.h"
#include "platform/system.h"

namespace platform {
namespace {

base::Error errnoError(int err) {
  return base::Error::fromSystem({err, std::generic_category()});
}

// Unset and empty come out alike, so callers need only test for empty.
std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// /etc/mime.types: "type ext ext ..." per line, '#' starts a comment. The first type named for
// an extension wins.
std::unordered_map<std::string, std::string> loadMimeTypes() {
  // Keys carry the dot: "text/html html htm" adds ".html" and ".htm". Without the file the map is
  // simply empty.
  std::unordered_map<std::string, std::string> types;
  std::ifstream in("/etc/mime.types");
  std::string line;
  while (std::getline(in, line)) {
    if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string type, ext;
    if (!(words >> type)) continue;
    while (words >> ext) types.emplace("." + ext, type);
  }
  return types;
}

// One write call for a whole log line unless the system takes less at once.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, or a descriptor that takes nothing would keep the loop turning
    // forever.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Owns the descriptor it is given and closes it once, in the destructor.
class PosixAppendFile final : public AppendFile {
 public:
  explicit PosixAppendFile(int fd) : fd_(fd) {}
  ~PosixAppendFile() override { ::close(fd_); }
  bool write(std::string_view data) override { return writeAll(fd_, data); }

 private:
  int fd_;
};

struct SocketRow {
  std::uint16_t port = 0;
  bool listening = false;
  bool reachesLoopback = false;
  uid_t uid = 0;
};

// An address as the kernel prints it: each 32-bit word of it, in network byte order, shown as
// a hexadecimal number in the machine's own byte order.
std::vector<unsigned char> socketTableAddress(std::string_view hex) {
  std::vector<unsigned char> bytes;
  // Eight digits make one word. On a little-endian machine "0100007F" is read as 0x0100007F, whose
  // bytes in memory are 7F 00 00 01, that is 127.0.0.1. An IPv6 address has 32 digits and gives 16
  // bytes.
  for (std::size_t i = 0; i + 8 <= hex.size(); i += 8) {
    std::uint32_t word = 0;
    const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 8, word, 16);
    // from_chars stops quietly at the first character that is no hex digit, hence the check of
    // `end`. The empty result equals none of the addresses in reachesLoopback.
    if (ec != std::errc() || end != hex.data() + i + 8) return {};
    unsigned char raw[4];
    std::memcpy(raw, &word, sizeof raw);
    bytes.insert(bytes.end(), raw, raw + 4);
  }
  return bytes;
}

// The loopback address, or a wildcard that takes connections to it (IPv4 any; IPv6 any, which
// takes IPv4 too unless the socket is IPv6-only; IPv4-mapped loopback).
bool reachesLoopback(const std::vector<unsigned char>& a) {
  static const std::vector<unsigned char> loopback = {127, 0, 0, 1};
  static const std::vector<unsigned char> any4(4, 0);
  static const std::vector<unsigned char> any6(16, 0);
  static const std::vector<unsigned char> mapped = {0, 0, 0,    0,    0,   0, 0, 0,
                                                    0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
  // Vectors of different length are never equal, so 4-byte and 16-byte addresses cannot be
  // confused.
  return a == loopback || a == any4 || a == any6 || a == mapped;
}

// /proc/net/tcp and tcp6: "sl local remote st tx:rx tr:when retrnsmt uid ...", with the local
// end as ADDRESS:PORT in hexadecimal and the listening state as 0A.
std::vector<SocketRow> readSocketTable(const char* file) {
  std::vector<SocketRow> rows;
  // A table that cannot be opened yields no rows, the same as an empty one.
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);  // the column titles
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned long uid = 0;
    if (!(words >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
      continue;
    const auto colon = local.find(':');
    unsigned port = 0;
    // Unlike the address, the port is printed as an ordinary number: "0100007F:1F90" is port 8080.
    if (colon == std::string::npos ||
        std::from_chars(local.data() + colon + 1, local.data() + local.size(), port, 16).ec !=
            std::errc()) {
      continue;
    }
    SocketRow row;
    row.port = static_cast<std::uint16_t>(port);
    row.listening = state == "0A";
    row.reachesLoopback =
        reachesLoopback(socketTableAddress(std::string_view(local).substr(0, colon)));
    row.uid = static_cast<uid_t>(uid);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

// Must run before the socket is bound. The option lets a restarted program take its port again
// while old connections linger in TIME_WAIT.
base::Status prepareListener(std::intptr_t nativeSocket) {
  const int on = 1;
  if (::setsockopt(static_cast<int>(nativeSocket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return errnoError(errno);
  return {};
}

ListenerOwner loopbackListenerOwner(std::uint16_t port) {
  // A listener on the loopback address or on the wildcard address (IPv4, or IPv6 that takes
  // IPv4 too) accepts connections to 127.0.0.1; the kernel lists each with its owner's uid.
  const uid_t self = ::geteuid();
  bool found = false;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    for (const auto& row : readSocketTable(table)) {
      if (row.port != port || !row.listening || !row.reachesLoopback) continue;
      // A match of our own settles it at once, while another user's is only remembered, because a
      // later row or the second table may still hold ours. Unknown covers both no listener and
      // tables that could not be read.
      if (row.uid == self) return ListenerOwner::CurrentUser;
      found = true;
    }
  }
  return found ? ListenerOwner::OtherUser : ListenerOwner::Unknown;
}

base::Result<std::string> appDataDir() {
  if (std::string xdg = envValue("XDG_DATA_HOME"); !xdg.empty()) return xdg;
  if (std::string home = envValue("HOME"); !home.empty()) return home + "/.local/share";
  return base::Error("neither $XDG_DATA_HOME nor $HOME are defined");
}

base::Result<std::string> executablePath() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return errnoError(errno);
  // readlink cuts a long path without saying so and adds no terminator. A completely filled buffer
  // may therefore be a cut path and is refused.
  if (static_cast<std::size_t>(n) == sizeof buf) return errnoError(ENAMETOOLONG);
  return std::string(buf, static_cast<std::size_t>(n));
}

std::vector<std::string> commandLineArgs(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

// Relative paths are joined to the current directory, and an empty one means that directory
// itself.
base::Result<std::string> absolutePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return base::cleanSlashPath(path);
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return errnoError(errno);
  std::string joined(buf);
  if (!path.empty()) joined.append("/").append(path);
  return base::cleanSlashPath(joined);
}

std::string lastElement(std::string_view path) {
  return base::lastElement(path, base::PathStyle::Posix);
}

// Adds a slash only where one is needed: "/a" and "b" give "/a/b", "/" and "b" give "/b", and an
// empty `dir` gives the bare name.
std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  return out.append(name);
}

base::Result<FileStatus> statPath(std::string_view path) {
  struct stat st;
  if (::stat(std::string(path).c_str(), &st) != 0) return errnoError(errno);
  return FileStatus{S_ISDIR(st.st_mode), S_ISREG(st.st_mode),
                    static_cast<std::int64_t>(st.st_size)};
}

base::Status createDirectories(std::string_view path) {
  std::string p(path);
  // Each prefix that ends before a slash or at the end is made in turn: "/a/b" makes "/a", then
  // "/a/b". Starting at 1 keeps the leading slash from giving an empty prefix.
  for (std::size_t i = 1; i <= p.size(); ++i) {
    if (i != p.size() && p[i] != '/') continue;
    const std::string prefix = p.substr(0, i);
    if (::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return errnoError(errno);
  }
  // EEXIST says only that the name is taken, perhaps by a file, so the final path is checked to be
  // a directory.
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return errnoError(errno);
  if (!S_ISDIR(st.st_mode)) return errnoError(ENOTDIR);
  return {};
}

std::string systemContentType(std::string_view extension) {
  // Read on the first call and kept for the life of the process; later edits of the file are not
  // seen. It is never destroyed, so threads still running at exit can use it.
  static const auto* types = new std::unordered_map<std::string, std::string>(loadMimeTypes());
  const auto it = types->find(std::string(extension));
  return it == types->end() ? std::string() : it->second;
}

// Call this before starting other threads: one that has the signals unblocked could receive them
// and end the process by the default action. `action` runs on an ordinary thread, not in a signal
// handler, so it may lock and allocate. It runs at most once, as the thread ends after it.
void onTerminationRequest(std::function<void()> action) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // inherited by every thread started later
  std::thread([set, action = std::move(action)] {
    int sig;
    if (sigwait(&set, &sig) == 0) action();
  }).detach();
}

std::tm localTime(std::time_t t) {
  std::tm out{};
  ::localtime_r(&t, &out);
  return out;
}

// A write to a closed pipe or socket then fails with EPIPE, which writeAll reports as false, where
// the signal would have ended the process.
void ignoreBrokenPipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

void exitProcess(int status) {
  // Runs no destructors or exit handlers and need not flush stdio buffers, so output held there
  // has to be flushed before.
  std::_Exit(status);
}

bool writeStdout(std::string_view data) {
  return writeAll(STDOUT_FILENO, data);
}

base::Result<std::unique_ptr<AppendFile>> AppendFile::open(std::string_view path) {
  // O_APPEND moves to the end of the file as part of each write, so writers sharing a log do not
  // overwrite each other. The mode counts only when the file is created.
  const int fd = ::open(std::string(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return errnoError(errno);
  return std::unique_ptr<AppendFile>(new PosixAppendFile(fd));
}

}  // namespace platform
