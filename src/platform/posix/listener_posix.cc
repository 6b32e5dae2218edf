#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/listener.h"
#include "platform/posix/posix_io.h"

namespace platform {
namespace {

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
  for (std::size_t i = 0; i + 8 <= hex.size(); i += 8) {
    std::uint32_t word = 0;
    const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 8, word, 16);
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
  return a == loopback || a == any4 || a == any6 || a == mapped;
}

// /proc/net/tcp and tcp6: "sl local remote st tx:rx tr:when retrnsmt uid ...", with the local
// end as ADDRESS:PORT in hexadecimal and the listening state as 0A.
std::vector<SocketRow> readSocketTable(const char* file) {
  std::vector<SocketRow> rows;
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

// One netlink socket per thread, kept for the thread's life: each connection costs one query on
// it instead of a socket of its own, and no two threads' answers can mix.
class DiagSocket {
 public:
  ~DiagSocket() { reset(); }
  int get() {
    if (fd_ < 0) fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    return fd_;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::uint32_t nextSequence() { return ++sequence_; }

 private:
  int fd_ = -1;
  std::uint32_t sequence_ = 0;
};

// What the kernel says of the one TCP socket whose local end is `local` and remote end
// `remote`: with the request flag alone (no dump) it looks up that exact socket.
// https://man7.org/linux/man-pages/man7/sock_diag.7.html
PeerOwner askSocketOwner(const sockaddr_in& local, const sockaddr_in& remote) {
  thread_local DiagSocket diag;
  const int fd = diag.get();
  if (fd < 0) return PeerOwner::Unknown;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;
  query.header.nlmsg_seq = diag.nextSequence();
  query.request.sdiag_family = AF_INET;
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = ~0U;
  query.request.id.idiag_sport = local.sin_port;
  query.request.id.idiag_dport = remote.sin_port;
  query.request.id.idiag_src[0] = local.sin_addr.s_addr;
  query.request.id.idiag_dst[0] = remote.sin_addr.s_addr;
  query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &query, sizeof query, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof query)) {
    diag.reset();
    return PeerOwner::Unknown;
  }
  // The kernel answers while sendto runs, so the reply is already queued; an older reply left
  // behind by a failed query is skipped by its sequence number.
  alignas(nlmsghdr) char reply[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, reply, sizeof reply, MSG_DONTWAIT);
    if (n <= 0) {
      diag.reset();
      return PeerOwner::Unknown;
    }
    int left = static_cast<int>(n);
    for (auto* m = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(m, left); m = NLMSG_NEXT(m, left)) {
      if (m->nlmsg_seq != query.header.nlmsg_seq) continue;
      if (m->nlmsg_type == NLMSG_ERROR) {
        const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(m));
        return err->error == -ENOENT ? PeerOwner::Gone : PeerOwner::Unknown;
      }
      if (m->nlmsg_type != SOCK_DIAG_BY_FAMILY) return PeerOwner::Unknown;
      const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(m));
      // A listener answers when no connection matches (the kernel's lookup falls back to one);
      // a socket without an inode has been closed by its program (an orphan, or a time-wait
      // entry, which the kernel lists as uid 0). Neither is a program that could read a reply.
      if (socket->idiag_state == TCP_LISTEN || socket->idiag_inode == 0) return PeerOwner::Gone;
      return socket->idiag_uid == ::geteuid() ? PeerOwner::Owner : PeerOwner::Other;
    }
  }
}

}  // namespace

base::Status prepareListener(std::intptr_t nativeSocket) {
  const int on = 1;
  if (::setsockopt(static_cast<int>(nativeSocket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return posix::errnoError(errno);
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
      if (row.uid == self) return ListenerOwner::CurrentUser;
      found = true;
    }
  }
  return found ? ListenerOwner::OtherUser : ListenerOwner::Unknown;
}

LoopbackListener loopbackListener(std::uint16_t port) {
  return {loopbackListenerOwner(port), 0};
}

PeerOwner loopbackPeerOwner(std::intptr_t connectedSocket) {
  // The peer's socket is the one whose local end is our remote end, and whose remote end ours.
  const int fd = static_cast<int>(connectedSocket);
  sockaddr_in ours{}, theirs{};
  socklen_t oursSize = sizeof ours, theirsSize = sizeof theirs;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsSize) != 0) {
    return errno == ENOTCONN ? PeerOwner::Gone : PeerOwner::Unknown;  // reset meanwhile
  }
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &oursSize) != 0 ||
      ours.sin_family != AF_INET || theirs.sin_family != AF_INET) {
    return PeerOwner::Unknown;
  }
  return askSocketOwner(theirs, ours);
}

}  // namespace platform
