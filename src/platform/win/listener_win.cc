// The service's listener: its options, and who owns a listener on the loopback port (the
// system's TCP table names the owning process, and that process's token names its user).
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/listener.h"
#include "platform/win/process_user.h"
#include "platform/win/win32.h"

namespace platform {
namespace {

// One TCP table with owner process ids (`kind`: listeners or connections) of one address family
// (AF_INET or AF_INET6), or nothing when it cannot be read. The table may grow between asking
// for its size and reading it; then the call asks again.
// https://learn.microsoft.com/windows/win32/api/iphlpapi/nf-iphlpapi-getextendedtcptable
std::vector<std::uint64_t> tcpTable(ULONG family, TCP_TABLE_CLASS kind) {
  std::vector<std::uint64_t> table;  // 8-byte words keep the rows aligned
  DWORD bytes = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    table.resize((bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    const DWORD rc = ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &bytes, FALSE,
                                           family, kind, 0);
    if (rc == NO_ERROR) return table;
    if (rc != ERROR_INSUFFICIENT_BUFFER) break;
  }
  return {};
}

bool reachesLoopback4(DWORD address) {
  return address == htonl(INADDR_LOOPBACK) || address == htonl(INADDR_ANY);
}

// The wildcard address, which takes IPv4 connections too unless the socket is IPv6-only (the
// table does not tell), or the IPv4-mapped loopback address.
bool reachesLoopback6(const UCHAR (&address)[16]) {
  static constexpr UCHAR any[16] = {};
  static constexpr UCHAR mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
  return std::memcmp(address, any, 16) == 0 || std::memcmp(address, mapped, 16) == 0;
}

// The processes listening on `port` at an address that takes connections to 127.0.0.1. A table
// that cannot be read lists none.
std::vector<DWORD> loopbackListeners(std::uint16_t port) {
  std::vector<DWORD> pids;
  const u_short wanted = htons(port);
  if (auto table = tcpTable(AF_INET, TCP_TABLE_OWNER_PID_LISTENER); !table.empty()) {
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const auto& row = rows->table[i];
      if (static_cast<u_short>(row.dwLocalPort) == wanted && reachesLoopback4(row.dwLocalAddr))
        pids.push_back(row.dwOwningPid);
    }
  }
  if (auto table = tcpTable(AF_INET6, TCP_TABLE_OWNER_PID_LISTENER); !table.empty()) {
    const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const auto& row = rows->table[i];
      if (static_cast<u_short>(row.dwLocalPort) == wanted && reachesLoopback6(row.ucLocalAddr))
        pids.push_back(row.dwOwningPid);
    }
  }
  return pids;
}

// The row of the connection that runs from `local` to `remote` (both in network byte order):
// its owning process and its state; nothing when the table lists no such connection.
struct ConnectionRow {
  DWORD pid = 0;
  DWORD state = 0;
};
std::optional<ConnectionRow> connectionRow(const sockaddr_in& local, const sockaddr_in& remote) {
  const auto table = tcpTable(AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS);
  if (table.empty()) return std::nullopt;
  const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const auto& row = rows->table[i];
    if (row.dwLocalAddr == local.sin_addr.s_addr &&
        static_cast<u_short>(row.dwLocalPort) == local.sin_port &&
        row.dwRemoteAddr == remote.sin_addr.s_addr &&
        static_cast<u_short>(row.dwRemotePort) == remote.sin_port) {
      return ConnectionRow{row.dwOwningPid, row.dwState};
    }
  }
  return std::nullopt;
}

}  // namespace

base::Status prepareListener(std::intptr_t nativeSocket) {
  // https://learn.microsoft.com/windows/win32/winsock/using-so-reuseaddr-and-so-exclusiveaddruse
  const BOOL on = TRUE;
  if (::setsockopt(static_cast<SOCKET>(nativeSocket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    return win::systemError(static_cast<DWORD>(::WSAGetLastError()));
  }
  return {};
}

LoopbackListener loopbackListener(std::uint16_t port) {
  // Several processes may listen beside each other (one on 127.0.0.1, one on the wildcard): any
  // of this user's is enough; any other user's makes the owner somebody else.
  bool other = false;
  for (const DWORD pid : loopbackListeners(port)) {
    switch (win::processUser(pid)) {
      case win::ProcessUser::Current:
        return {ListenerOwner::CurrentUser, static_cast<std::uint32_t>(pid)};
      case win::ProcessUser::Other:
        other = true;
        break;
      case win::ProcessUser::Unknown:
        break;
    }
  }
  return {other ? ListenerOwner::OtherUser : ListenerOwner::Unknown, 0};
}

ListenerOwner loopbackListenerOwner(std::uint16_t port) {
  return loopbackListener(port).owner;
}

PeerOwner loopbackPeerOwner(std::intptr_t connectedSocket) {
  // The peer's row is the one whose local end is our remote end, and whose remote end ours.
  const auto socket = static_cast<SOCKET>(connectedSocket);
  sockaddr_in ours{}, theirs{};
  int oursSize = sizeof ours, theirsSize = sizeof theirs;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&ours), &oursSize) != 0 ||
      ::getpeername(socket, reinterpret_cast<sockaddr*>(&theirs), &theirsSize) != 0 ||
      ours.sin_family != AF_INET || theirs.sin_family != AF_INET) {
    return PeerOwner::Unknown;
  }
  const auto row = connectionRow(theirs, ours);
  if (!row) return PeerOwner::Unknown;
  // Process id 0 is the system idle process. Windows names it for an end that its program has
  // already closed (closing, time-wait): nobody is left there to read a reply, and serving the
  // request would let another account send it and close at once. Wine names it for every
  // connection, established ones too: no owner can be told from those.
  if (row->pid == 0) {
    return row->state == MIB_TCP_STATE_ESTAB ? PeerOwner::Unknown : PeerOwner::Gone;
  }
  switch (win::processUser(row->pid)) {
    case win::ProcessUser::Current:
      return PeerOwner::Owner;
    case win::ProcessUser::Other:
      return PeerOwner::Other;
    case win::ProcessUser::Unknown:
      break;
  }
  return PeerOwner::Unknown;
}

}  // namespace platform
