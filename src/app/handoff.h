// One companion per user: a later start finds the running one on the service port and hands it
// its file paths through the open route.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/product.h"
#include "platform/dialogs.h"
#include "platform/listener.h"
#include "platform/process.h"

namespace app {

inline constexpr std::chrono::milliseconds probeTimeout{300};
inline constexpr std::chrono::seconds handOffTimeout{2};

// Where the running companion listens; the program's own address unless a test says otherwise.
struct PeerAddress {
  std::string host{serviceHost};
  std::uint16_t port = servicePort;
};

// True when anything answers an HTTP request on the service port within probeTimeout.
bool alreadyRunning(const PeerAddress& peer = {});

// Sends every path, made absolute, to the running companion; true only when each was answered
// 200.
bool handOffToRunningInstance(const std::vector<std::string>& paths, const PeerAddress& peer = {});

using ListenerLookup = std::function<platform::LoopbackListener(std::uint16_t port)>;
using ForegroundGrant = std::function<void(std::uint32_t processId)>;

// What a start does when a companion may already be running: finds it, then hands the paths over
// or tells the user. False when nothing that answers HTTP listens on the port, so this start goes
// on to become the companion. `found` runs as soon as a companion has answered, before any box
// waits for the user.
//
// The port is one per machine, not per user: a companion run by another user gets nothing, since
// its pages could then read what this user handed over. Before the paths go over, the listening
// process gets this start's right to take the foreground (`grant`), so that the pages it opens
// come up in front rather than behind the window the user opened the files from. The connection
// that finds the companion carries the first path, so handing one path off takes one exchange.
bool handOffIfRunning(const std::vector<std::string>& initialPaths, platform::Dialogs& dialogs,
                      const PeerAddress& peer = {}, const std::function<void()>& found = {},
                      const ListenerLookup& lookup = platform::loopbackListener,
                      const ForegroundGrant& grant = platform::allowForeground);

}  // namespace app
