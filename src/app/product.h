// What the program is called and where it listens: one definition each.
#pragma once

#include <cstdint>
#include <string_view>

namespace app {

// The title of every box the program shows, and its name in the tray.
inline constexpr std::string_view productName = "Quenlark Companion";

// The service's one address: loopback only, on a port fixed so that the web application knows
// where to look.
inline constexpr std::string_view serviceHost = "127.0.0.1";
inline constexpr std::uint16_t servicePort = 47821;

}  // namespace app
