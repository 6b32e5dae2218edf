// The routes that act on the companion itself: shutdown (behind the origin gate) and open (for
// local programs only, never for browsers).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "service/http_message.h"

namespace service {

// Logs, answers 204 and runs `startShutdown`, which must return at once (the stop itself runs
// on a task of its own).
Handler handleShutdown(std::function<void()> startShutdown);

// Whether a request may come from a browser page: an Origin, any Sec-Fetch-* header, or a Host
// other than the service's own address (a DNS-rebound page names its own host).
bool looksLikeBrowser(const Request& request, std::uint16_t port);

using OpenAction = std::function<base::Status(std::string_view path)>;
// `servicePort` tells the port the service listens on, which the Host header must name.
Handler handleOpen(OpenAction onOpen, std::function<std::uint16_t()> servicePort);

}  // namespace service
