// The service's listening socket as the operating system sees it: the options it is bound with,
// and who else listens on its port. One implementation per OS (posix/listener_posix.cc,
// win/listener_win.cc).
#pragma once

#include <cstdint>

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

// The same answer, with the id of the process that listens for this user when the system names
// it (Windows does; Linux lists listeners by user alone, and nothing there needs the process).
struct LoopbackListener {
  ListenerOwner owner = ListenerOwner::Unknown;
  std::uint32_t processId = 0;  // 0: not known
};
LoopbackListener loopbackListener(std::uint16_t port);

// Who holds the other end of an accepted loopback connection. Owner: a program of the user
// running this process. Other: a program of another user. Gone: the other end is closed and
// belongs to no program any more, so nobody can read a reply. Unknown: the system cannot tell
// (the query fails, the connection is not listed, or no process is named for it).
enum class PeerOwner { Owner, Other, Gone, Unknown };
PeerOwner loopbackPeerOwner(std::intptr_t connectedSocket);

}  // namespace platform
