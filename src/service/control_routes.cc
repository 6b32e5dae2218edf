/*
 * Builds the handlers for shutdown and open, each owning the callbacks it was given. Open runs its
 * checks in order, browser signs, then a missing path, then a network or device path, and calls
 * onOpen only when all have passed; the first failure decides the reply.
 */
#include "service/control_routes.h"

#include "base/logger.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/url.h"
#include "platform/paths.h"
#include "service/error_reply.h"

namespace service {

Handler handleShutdown(std::function<void()> startShutdown) {
  return [startShutdown = std::move(startShutdown)](Response& response, const Request& request) {
    base::logLine("shutdown requested by Origin " +
                  base::quoteForLog(request.headers.get("Origin")));
    response.status = 204;
    startShutdown();
  };
}

bool looksLikeBrowser(const Request& request, std::uint16_t port) {
  if (!request.headers.get("Origin").empty()) return true;
  for (const auto& field : request.headers.list()) {
    if (base::asciiLower(field.name).starts_with("sec-fetch-")) return true;
  }
  const std::string host = base::asciiLower(request.headers.get("Host"));
  const std::string portSuffix = base::cat(':', port);
  // Both name and port must match: with port 8080, "localhost:8080" passes, while "localhost"
  // alone, "[::1]:8080" or a missing Host counts as a browser.
  return host != "127.0.0.1" + portSuffix && host != "localhost" + portSuffix;
}

Handler handleOpen(OpenAction onOpen, std::function<std::uint16_t()> servicePort) {
  return [onOpen = std::move(onOpen), servicePort = std::move(servicePort)](
             Response& response, const Request& request) {
    // The port is asked for on each request, so it need not be known when the handler is built. A
    // browser gets its 403 before its path is even read.
    if (looksLikeBrowser(request, servicePort())) {
      return errorReply(response, 403, "not available to browser requests");
    }
    const auto path = base::queryValue(request.query, "path");
    if (!path || path->empty()) return errorReply(response, 400, "missing path");
    // Before any file-system call: even looking at such a path reaches for the host it names.
    if (platform::isNetworkOrDevicePath(*path)) {
      return errorReply(response, 400,
                        base::cat("refused path ", base::quote(*path),
                                  ": it names a network share or a device, not a local file"));
    }
    if (const auto status = onOpen(*path); !status.ok()) {
      return errorReply(response, 400, status.error().message());
    }
    response.status = 200;
  };
}

}  // namespace service
