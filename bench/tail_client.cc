// Tail stream client for the benchmark's tail group: many idle streams held open, or one stream
// read flat out.
//
//   tail_client hold HOST PORT N MAX_SECONDS ORIGIN TARGET EXPECT_CHARS
//       opens N connections at once (non-blocking, one epoll), sends "GET TARGET" with the
//       Origin on each and reads whatever arrives, decoding the chunked body far enough to see
//       where the first event ends. Once every connection has its whole snapshot event (or has
//       failed) it prints "ready OK FAILED MISMATCHED MS" on stdout: connections holding a
//       snapshot, connections that failed, snapshots whose JSON string was not EXPECT_CHARS
//       characters long, and milliseconds from the first connect(). It then holds every
//       connection, reading and discarding, until SIGTERM/SIGINT or MAX_SECONDS after its
//       start, closes them all at once and prints "end OPEN CLOSED_BY_SERVER EXTRA_BYTES":
//       connections still open at that moment, those the server ended, and body bytes that
//       came after the snapshots (appends; none when the file does not change).
//   tail_client drain HOST PORT ORIGIN TARGET MAX_SECONDS PID
//       one connection, read as fast as it comes until the snapshot event is complete, while
//       PID's VmRSS is sampled every 10 ms. Prints
//       "snapshot_chars X body_bytes B ms T rss_peak_kib K rss_samples S" and closes.
//
// The snapshot event is `event: snapshot\ndata: "<JSON string>"\n\n`; the JSON string escapes
// every newline, so the first blank line in the body ends it.
//
// Standalone: it speaks HTTP/1.1 and server-sent events itself.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxConnections = 20000;
constexpr int kMaxSeconds = 600;
constexpr std::size_t kHeadLimit = 16 * 1024;
constexpr std::string_view kSnapshotPrefix = "event: snapshot\ndata: \"";

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) {
  stopRequested = 1;
}

long long millisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

sockaddr_in address(const char* host, const char* port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<unsigned short>(std::atoi(port)));
  if (inet_pton(AF_INET, host, &sa.sin_addr) != 1) {
    std::fprintf(stderr, "tail_client: bad IPv4 address %s\n", host);
    std::exit(2);
  }
  return sa;
}

// One stream: the response head, then the chunked body, of which only the first event is
// looked at.
struct Stream {
  enum class Phase { Connecting, Head, Body, Failed };
  enum class Chunk { Size, Data, DataEnd };

  int fd = -1;
  Phase phase = Phase::Connecting;
  std::string head;
  Chunk chunk = Chunk::Size;
  std::uint64_t chunkSize = 0;
  std::uint64_t chunkLeft = 0;
  bool inExtension = false;
  int skip = 0;                 // CR LF after a chunk's data
  std::uint64_t bodyBytes = 0;  // decoded body bytes so far
  std::string prefix;           // the body's first bytes, to check the event's name
  bool snapshotDone = false;
  bool lastWasNewline = false;
  std::uint64_t snapshotChars = 0;
  std::uint64_t extraBytes = 0;  // body bytes after the snapshot event
  std::string error;
  bool counted = false;  // among the failed ones

  void fail(std::string why) {
    if (phase != Phase::Failed) error = std::move(why);
    phase = Phase::Failed;
  }

  // Decoded body bytes.
  void body(const char* p, std::size_t n) {
    const std::size_t want =
        std::min(n, kSnapshotPrefix.size() - std::min(prefix.size(), kSnapshotPrefix.size()));
    prefix.append(p, want);
    if (snapshotDone) {
      extraBytes += n;
      bodyBytes += n;
      return;
    }
    for (std::size_t i = 0; i < n;) {
      if (lastWasNewline && p[i] == '\n') {
        // The blank line: the event is prefix, string, closing quote, "\n\n".
        const std::uint64_t end = bodyBytes + i - 1;  // offset of the first '\n'
        if (prefix.compare(0, kSnapshotPrefix.size(), kSnapshotPrefix) != 0 ||
            end < kSnapshotPrefix.size() + 1) {
          return fail("the first event is not a snapshot");
        }
        snapshotDone = true;
        snapshotChars = end - kSnapshotPrefix.size() - 1;
        extraBytes += n - i - 1;
        break;
      }
      lastWasNewline = false;
      const void* nl = std::memchr(p + i, '\n', n - i);
      if (!nl) break;
      i = static_cast<std::size_t>(static_cast<const char*>(nl) - p) + 1;
      lastWasNewline = true;
    }
    bodyBytes += n;
  }

  void chunked(const char* p, std::size_t n) {
    while (n > 0 && phase == Phase::Body) {
      switch (chunk) {
        case Chunk::Size: {
          const char c = *p++;
          --n;
          if (c == '\n') {
            if (chunkSize == 0) return fail("the server ended the stream");
            chunk = Chunk::Data;
            chunkLeft = chunkSize;
            chunkSize = 0;
            inExtension = false;
          } else if (c == ';') {
            inExtension = true;
          } else if (!inExtension && c != '\r') {
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0 || chunkSize > (std::uint64_t(1) << 40)) return fail("bad chunk size");
            chunkSize = chunkSize * 16 + static_cast<std::uint64_t>(d);
          }
          break;
        }
        case Chunk::Data: {
          const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(chunkLeft, n));
          body(p, k);
          p += k;
          n -= k;
          chunkLeft -= k;
          if (chunkLeft == 0) {
            chunk = Chunk::DataEnd;
            skip = 2;
          }
          break;
        }
        case Chunk::DataEnd:
          if (*p != (skip == 2 ? '\r' : '\n')) return fail("chunk data not followed by CRLF");
          ++p;
          --n;
          if (--skip == 0) chunk = Chunk::Size;
          break;
      }
    }
  }

  // Bytes as read from the socket.
  void received(const char* p, std::size_t n) {
    if (phase == Phase::Head) {
      const std::size_t before = head.size();
      head.append(p, n);
      const std::size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (head.size() > kHeadLimit) fail("response head too long");
        return;
      }
      std::string lower = head.substr(0, end);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!lower.starts_with("http/1.1 200")) {
        return fail("answered " + head.substr(0, head.find('\r')));
      }
      if (lower.find("\ntransfer-encoding: chunked") == std::string::npos) {
        return fail("the reply is not chunked");
      }
      phase = Phase::Body;
      const std::size_t used = end + 4 - before;  // bytes of this read that were head
      head.clear();
      head.shrink_to_fit();
      p += used;
      n -= used;
    }
    if (phase == Phase::Body) chunked(p, n);
  }
};

std::string request(const char* host, const char* port, const char* origin, const char* target) {
  return std::string("GET ") + target + " HTTP/1.1\r\nHost: " + host + ":" + port +
         "\r\nOrigin: " + origin + "\r\nAccept: text/event-stream\r\n\r\n";
}

bool sendAll(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // a few hundred bytes fit any fresh socket buffer
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void raiseFileLimit(int needed) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= static_cast<rlim_t>(needed)) return;
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, static_cast<rlim_t>(needed));
  setrlimit(RLIMIT_NOFILE, &lim);
}

void onStopSignals() {
  struct sigaction onStop {};
  onStop.sa_handler = requestStop;  // no SA_RESTART: epoll_wait returns EINTR
  sigaction(SIGTERM, &onStop, nullptr);
  sigaction(SIGINT, &onStop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

int hold(const sockaddr_in& sa, int count, int maxSeconds, const std::string& text,
         std::uint64_t expectChars) {
  raiseFileLimit(count + 64);
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(maxSeconds);
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) {
    std::perror("tail_client: epoll_create1");
    return 2;
  }
  std::vector<Stream> streams(static_cast<std::size_t>(count));
  int failed = 0;
  auto failStream = [&](Stream& s, std::string why) {
    if (s.counted) return;
    s.counted = true;
    s.fail(std::move(why));  // keeps the first reason
    if (++failed <= 5) std::fprintf(stderr, "tail_client: stream: %s\n", s.error.c_str());
    epoll_ctl(ep, EPOLL_CTL_DEL, s.fd, nullptr);
  };
  for (int i = 0; i < count; ++i) {
    Stream& s = streams[static_cast<std::size_t>(i)];
    s.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s.fd < 0) {
      std::fprintf(stderr, "tail_client: socket %d: %s (raise ulimit -n)\n", i,
                   std::strerror(errno));
      return 2;
    }
    if (connect(s.fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 &&
        errno != EINPROGRESS) {
      failStream(s, std::string("connect: ") + std::strerror(errno));
      continue;
    }
    epoll_event ev{};
    ev.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
    ev.data.u32 = static_cast<std::uint32_t>(i);
    epoll_ctl(ep, EPOLL_CTL_ADD, s.fd, &ev);
  }

  std::vector<char> buf(64 * 1024);
  std::vector<epoll_event> events(256);
  bool ready = false;
  int closedByServer = 0;
  while (!stopRequested && Clock::now() < deadline) {
    const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
    if (n < 0 && errno != EINTR) {
      std::perror("tail_client: epoll_wait");
      return 2;
    }
    for (int e = 0; e < n; ++e) {
      Stream& s = streams[events[static_cast<std::size_t>(e)].data.u32];
      if (s.phase == Stream::Phase::Failed) continue;
      if (s.phase == Stream::Phase::Connecting) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
          failStream(s, std::string("connect: ") + std::strerror(err));
          continue;
        }
        if (!(events[static_cast<std::size_t>(e)].events & EPOLLOUT)) continue;
        if (!sendAll(s.fd, text)) {
          failStream(s, "could not send the request");
          continue;
        }
        s.phase = Stream::Phase::Head;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.u32 = events[static_cast<std::size_t>(e)].data.u32;
        epoll_ctl(ep, EPOLL_CTL_MOD, s.fd, &ev);
        continue;
      }
      for (;;) {  // drain what is there
        const ssize_t r = recv(s.fd, buf.data(), buf.size(), 0);
        if (r > 0) {
          s.received(buf.data(), static_cast<std::size_t>(r));
          if (s.phase == Stream::Phase::Failed) {
            if (s.snapshotDone) ++closedByServer;
            failStream(s, s.error);
            break;
          }
          continue;
        }
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) break;
        if (s.snapshotDone) ++closedByServer;
        failStream(s, r == 0 ? "the server closed the connection"
                             : std::string("recv: ") + std::strerror(errno));
        break;
      }
    }
    if (!ready) {
      int ok = 0, mismatched = 0;
      for (const Stream& s : streams) {
        if (s.phase == Stream::Phase::Failed) continue;
        if (!s.snapshotDone) break;
        ++ok;
        if (s.snapshotChars != expectChars) {
          if (++mismatched == 1) {
            std::fprintf(stderr, "tail_client: a snapshot of %llu characters, not %llu\n",
                         static_cast<unsigned long long>(s.snapshotChars),
                         static_cast<unsigned long long>(expectChars));
          }
        }
      }
      if (ok + failed == count) {
        ready = true;
        std::printf("ready %d %d %d %lld\n", ok, failed, mismatched, millisSince(start));
        std::fflush(stdout);
      }
    }
  }
  if (!ready) {
    std::fprintf(stderr, "tail_client: not every stream had its snapshot after %d s\n", maxSeconds);
  }
  int open = 0;
  std::uint64_t extra = 0;
  for (Stream& s : streams) {
    if (s.phase != Stream::Phase::Failed && s.fd >= 0) ++open;
    extra += s.extraBytes;
  }
  for (Stream& s : streams) {  // all at once, as a browser that quits
    if (s.fd >= 0) close(s.fd);
  }
  close(ep);
  std::printf("end %d %d %llu\n", open, closedByServer, static_cast<unsigned long long>(extra));
  return ready ? 0 : 1;
}

long rssKib(int procFd) {
  char text[4096];
  const ssize_t n = pread(procFd, text, sizeof text - 1, 0);
  if (n <= 0) return -1;
  text[n] = '\0';
  const char* line = std::strstr(text, "\nVmRSS:");
  return line ? std::strtol(line + 7, nullptr, 10) : -1;
}

int drain(const sockaddr_in& sa, const std::string& text, int maxSeconds, int pid) {
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(maxSeconds);
  const int procFd = open(("/proc/" + std::to_string(pid) + "/status").c_str(), O_RDONLY);
  if (procFd < 0) {
    std::fprintf(stderr, "tail_client: cannot read /proc/%d/status\n", pid);
    return 2;
  }
  Stream s;
  s.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.fd < 0 || connect(s.fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    std::fprintf(stderr, "tail_client: connect: %s\n", std::strerror(errno));
    return 1;
  }
  timeval tv{1, 0};  // so that the deadline and signals are looked at
  setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const int big = 4 << 20;
  setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  if (!sendAll(s.fd, text)) {
    std::fprintf(stderr, "tail_client: could not send the request\n");
    return 1;
  }
  s.phase = Stream::Phase::Head;
  std::vector<char> buf(1 << 20);
  long peak = rssKib(procFd);
  long samples = 1;
  auto nextSample = Clock::now() + std::chrono::milliseconds(10);
  while (!s.snapshotDone && s.phase != Stream::Phase::Failed) {
    if (stopRequested || Clock::now() > deadline) {
      std::fprintf(stderr, "tail_client: the snapshot was not complete after %d s (%llu bytes)\n",
                   maxSeconds, static_cast<unsigned long long>(s.bodyBytes));
      return 1;
    }
    const ssize_t r = recv(s.fd, buf.data(), buf.size(), 0);
    if (r > 0) {
      s.received(buf.data(), static_cast<std::size_t>(r));
    } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
      s.fail(r == 0 ? "the server closed the connection" : std::strerror(errno));
    }
    if (Clock::now() >= nextSample) {
      peak = std::max(peak, rssKib(procFd));
      ++samples;
      nextSample = Clock::now() + std::chrono::milliseconds(10);
    }
  }
  const long long ms = millisSince(start);
  peak = std::max(peak, rssKib(procFd));
  close(s.fd);
  close(procFd);
  if (s.phase == Stream::Phase::Failed) {
    std::fprintf(stderr, "tail_client: %s\n", s.error.c_str());
    return 1;
  }
  std::printf("snapshot_chars %llu body_bytes %llu ms %lld rss_peak_kib %ld rss_samples %ld\n",
              static_cast<unsigned long long>(s.snapshotChars),
              static_cast<unsigned long long>(s.bodyBytes), ms, peak, samples + 1);
  return 0;
}

int usage() {
  std::fputs(
      "usage: tail_client hold HOST PORT N MAX_SECONDS ORIGIN TARGET EXPECT_CHARS\n"
      "       tail_client drain HOST PORT ORIGIN TARGET MAX_SECONDS PID\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  onStopSignals();
  if (mode == "hold" && argc == 9) {
    const int count = std::atoi(argv[4]);
    const int seconds = std::atoi(argv[5]);
    if (count < 1 || count > kMaxConnections || seconds < 1 || seconds > kMaxSeconds) {
      return usage();
    }
    return hold(address(argv[2], argv[3]), count, seconds,
                request(argv[2], argv[3], argv[6], argv[7]), std::strtoull(argv[8], nullptr, 10));
  }
  if (mode == "drain" && argc == 8) {
    const int seconds = std::atoi(argv[6]);
    if (seconds < 1 || seconds > kMaxSeconds) return usage();
    return drain(address(argv[2], argv[3]), request(argv[2], argv[3], argv[4], argv[5]), seconds,
                 std::atoi(argv[7]));
  }
  return usage();
}
