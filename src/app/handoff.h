// One companion per user: a later start finds the running one on the service port and hands it
// its file paths through the open route.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/product.h"
#include "platform/dialogs.h"
#include "platform/listener.h"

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

using ListenerOwnerLookup = platform::ListenerOwner (*)(std::uint16_t port);

// What a start does when a companion is already running: hand the paths over, or tell the user.
// The port is one per machine, not per user: a companion run by another user gets nothing, since
// its pages could then read what this user handed over.
void runAlreadyRunning(const std::vector<std::string>& initialPaths, platform::Dialogs& dialogs,
                       const PeerAddress& peer = {},
                       ListenerOwnerLookup ownerOf = platform::loopbackListenerOwner);

}  // namespace app
