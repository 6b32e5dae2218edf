#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/listener.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/socket_lookup.h"
#include "platform/posix/unique_fd.h"

namespace platform {
namespace {

// One netlink socket per thread, kept for the thread's life: each connection costs one query on
// it instead of a socket of its own, and no two threads' answers can mix.
class DiagSocket {
 public:
  int get() {
    if (!fd_) fd_.reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    return fd_.get();
  }
  void reset() { fd_.reset(); }
  std::uint32_t nextSequence() { return ++sequence_; }

 private:
  posix::UniqueFd fd_;
  std::uint32_t sequence_ = 0;
};

// What the kernel says of the one TCP socket whose local end is `local` and remote end
// `remote`: with the request flag alone (no dump) it looks up that exact socket.
// https://man7.org/linux/man-pages/man7/sock_diag.7.html
PeerOwner askSocketOwner(const sockaddr_in& local, const sockaddr_in& remote) {
  thread_local DiagSocket diag;
  const int fd = diag.get();
  if (fd < 0) return PeerOwner::Unknown;
  posix::TcpDiagQuery query = posix::tcpDiagQuery(AF_INET, ~0U, NLM_F_REQUEST, diag.nextSequence());
  query.request.id.idiag_sport = local.sin_port;
  query.request.id.idiag_dport = remote.sin_port;
  query.request.id.idiag_src[0] = local.sin_addr.s_addr;
  query.request.id.idiag_dst[0] = remote.sin_addr.s_addr;
  query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (!posix::sendDiagQuery(fd, query).ok()) {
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
    auto left = static_cast<std::size_t>(n);
    for (auto* m = reinterpret_cast<nlmsghdr*>(reply); posix::wholeMessage(m, left);
         m = posix::nextMessage(m, left)) {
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
  if (const auto owner = posix::askListenerOwner(port)) return *owner;
  return posix::readListenerOwner(port);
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
