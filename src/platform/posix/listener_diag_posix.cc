#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/posix_io.h"
#include "platform/posix/socket_lookup.h"
#include "platform/posix/unique_fd.h"

namespace platform::posix {
namespace {

enum class Listing { Mine, Complete, Failed };

// Asks for `family`'s TCP sockets in the listening state on `port` (a dump, which the kernel
// limits to its table of listeners when only that state is asked for), and reads the answer:
// Mine as soon as one that takes connections to 127.0.0.1 is this user's; Complete once the
// dump ends, with `others` set if one is another user's.
// https://man7.org/linux/man-pages/man7/sock_diag.7.html
Listing listListeners(int fd, int family, std::uint16_t port, bool& others) {
  TcpDiagQuery query = tcpDiagQuery(family, 1U << TCP_LISTEN, NLM_F_REQUEST | NLM_F_DUMP,
                                    static_cast<std::uint32_t>(family));
  query.request.id.idiag_sport = htons(port);
  if (!sendDiagQuery(fd, query).ok()) return Listing::Failed;
  const uid_t self = ::geteuid();
  alignas(nlmsghdr) char reply[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
    if (n <= 0) return Listing::Failed;
    auto left = static_cast<std::size_t>(n);
    for (auto* m = reinterpret_cast<nlmsghdr*>(reply); wholeMessage(m, left);
         m = nextMessage(m, left)) {
      if (m->nlmsg_seq != query.header.nlmsg_seq) continue;
      if (m->nlmsg_type == NLMSG_DONE) return Listing::Complete;
      if (m->nlmsg_type == NLMSG_ERROR) return Listing::Failed;
      if (m->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(m));
      if (socket->idiag_state != TCP_LISTEN || ntohs(socket->id.idiag_sport) != port) continue;
      unsigned char address[sizeof socket->id.idiag_src];
      std::memcpy(address, socket->id.idiag_src, sizeof address);
      if (!reachesLoopback(address, family == AF_INET ? 4 : 16)) continue;
      if (socket->idiag_uid == self) return Listing::Mine;
      others = true;
    }
  }
}

}  // namespace

TcpDiagQuery tcpDiagQuery(int family, std::uint32_t states, std::uint16_t flags,
                          std::uint32_t sequence) {
  TcpDiagQuery query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = flags;
  query.header.nlmsg_seq = sequence;
  query.request.sdiag_family = static_cast<std::uint8_t>(family);
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = states;
  return query;
}

base::Status sendDiagQuery(int fd, const TcpDiagQuery& query) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  const ssize_t sent = ::sendto(fd, &query, sizeof query, 0,
                                reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
  if (sent < 0) return errnoError(errno);
  if (sent != static_cast<ssize_t>(sizeof query)) return errnoError(EMSGSIZE);
  return {};
}

std::optional<ListenerOwner> askListenerOwner(std::uint16_t port) {
  const UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag) return std::nullopt;
  const int fd = diag.get();
  // The kernel answers a dump while the reads run; the bound only guards against one that never
  // ends, after which the tables answer instead.
  const timeval bound{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  std::optional<ListenerOwner> owner = ListenerOwner::Unknown;
  bool others = false;
  for (const int family : {AF_INET, AF_INET6}) {
    const Listing listing = listListeners(fd, family, port, others);
    if (listing == Listing::Failed) owner.reset();
    if (listing != Listing::Complete) {
      if (listing == Listing::Mine) owner = ListenerOwner::CurrentUser;
      break;
    }
  }
  if (owner == ListenerOwner::Unknown && others) owner = ListenerOwner::OtherUser;
  return owner;
}

}  // namespace platform::posix
