// The two ways Linux tells who listens on a TCP port: a sock_diag query over netlink, which the
// kernel answers for the port's listeners alone, and the /proc/net/tcp tables, which list every
// socket of the system and cost a walk of the kernel's whole connection table. The query is
// asked first; the tables answer when netlink cannot (a kernel built without sock_diag, or a
// sandbox that forbids the socket).
#pragma once

#include <linux/inet_diag.h>
#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/listener.h"

namespace platform::posix {

// The loopback address, or a wildcard that takes connections to it, given as the 4 or 16 bytes
// of an IPv4 or IPv6 address in network order.
bool reachesLoopback(const unsigned char* address, std::size_t size);

// One sock_diag request about TCP sockets of `family` in `states` (a mask of 1 << TCP_*), with
// `flags` (NLM_F_REQUEST, and NLM_F_DUMP for every match rather than one exact socket) and
// `sequence`, which the answers carry back. The caller fills in the socket's ends it asks about.
// https://man7.org/linux/man-pages/man7/sock_diag.7.html
struct TcpDiagQuery {
  nlmsghdr header;
  inet_diag_req_v2 request;
};
TcpDiagQuery tcpDiagQuery(int family, std::uint32_t states, std::uint16_t flags,
                          std::uint32_t sequence);

// Walking the messages of one netlink reply, as NLMSG_OK and NLMSG_NEXT do, in one unsigned type
// (the macros compare signed with unsigned). `left`: the reply's bytes from `m` on.
inline bool wholeMessage(const nlmsghdr* m, std::size_t left) {
  return left >= sizeof(nlmsghdr) && m->nlmsg_len >= sizeof(nlmsghdr) && m->nlmsg_len <= left;
}
inline nlmsghdr* nextMessage(nlmsghdr* m, std::size_t& left) {
  const std::size_t step = NLMSG_ALIGN(m->nlmsg_len) < left ? NLMSG_ALIGN(m->nlmsg_len) : left;
  left -= step;
  return reinterpret_cast<nlmsghdr*>(reinterpret_cast<char*>(m) + step);
}

// Sends `query` to the kernel on the netlink socket `fd`, whole.
base::Status sendDiagQuery(int fd, const TcpDiagQuery& query);

// The owner of the listeners on `port` that take connections to 127.0.0.1, from the kernel's
// socket diagnostics; nullopt when the query cannot be made or fails.
std::optional<ListenerOwner> askListenerOwner(std::uint16_t port);

// The same answer from /proc/net/tcp and /proc/net/tcp6.
ListenerOwner readListenerOwner(std::uint16_t port);

}  // namespace platform::posix
