#include <sys/types.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/posix_io.h"
#include "platform/posix/socket_lookup.h"

namespace platform::posix {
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

// /proc/net/tcp and tcp6: "sl local remote st tx:rx tr:when retrnsmt uid ...", with the local
// end as ADDRESS:PORT in hexadecimal and the listening state as 0A.
std::vector<SocketRow> readSocketTable(const char* file) {
  std::vector<SocketRow> rows;
  bool titles = true;  // the first line names the columns
  // A table that cannot be read lists nothing (or what was read of it).
  (void)forEachLine(file, [&](std::string_view line) {
    if (std::exchange(titles, false)) return true;
    std::string_view words[8];
    std::size_t at = 0;
    for (auto& word : words) word = nextWord(line, at);
    const std::string_view local = words[1], state = words[3], uidText = words[7];
    unsigned long uid = 0;
    unsigned port = 0;
    const auto colon = local.find(':');
    if (uidText.empty() || colon == std::string_view::npos ||
        std::from_chars(uidText.data(), uidText.data() + uidText.size(), uid).ec != std::errc() ||
        std::from_chars(local.data() + colon + 1, local.data() + local.size(), port, 16).ec !=
            std::errc()) {
      return true;
    }
    SocketRow row;
    row.port = static_cast<std::uint16_t>(port);
    row.listening = state == "0A";
    const auto address = socketTableAddress(local.substr(0, colon));
    row.reachesLoopback = reachesLoopback(address.data(), address.size());
    row.uid = static_cast<uid_t>(uid);
    rows.push_back(row);
    return true;
  });
  return rows;
}

}  // namespace

// IPv4 any; IPv6 any, which takes IPv4 too unless the socket is IPv6-only; IPv4-mapped loopback.
bool reachesLoopback(const unsigned char* address, std::size_t size) {
  static constexpr unsigned char loopback[4] = {127, 0, 0, 1};
  static constexpr unsigned char any[16] = {};
  static constexpr unsigned char mapped[16] = {0, 0, 0,    0,    0,   0, 0, 0,
                                               0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
  if (size == 4) {
    return std::memcmp(address, loopback, 4) == 0 || std::memcmp(address, any, 4) == 0;
  }
  return size == 16 &&
         (std::memcmp(address, any, 16) == 0 || std::memcmp(address, mapped, 16) == 0);
}

ListenerOwner readListenerOwner(std::uint16_t port) {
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

}  // namespace platform::posix
