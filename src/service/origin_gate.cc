/*
 * Lets browser pages reach a handler only from admitted origins. The wrapped handler sets the CORS
 * headers first, so they are on the reply whichever way it ends, then answers preflights, and only
 * then calls the inner handler or logs and refuses.
 */
#include "service/origin_gate.h"

#include "base/logger.h"
#include "base/quote.h"
#include "base/text.h"
#include "build_settings.h"
#include "service/error_reply.h"

namespace service {

bool isAllowedOrigin(std::string_view origin) {
  for (std::string_view allowed : settings::webToolOrigins) {
    if (origin == allowed) return true;
  }
  constexpr std::string_view kLocalhost = "http://localhost:";
  constexpr std::string_view kLoopback = "http://127.0.0.1:";
  return origin.starts_with(kLocalhost) || origin.starts_with(kLoopback);
}

Handler withCORS(Handler h, RefusalLog& refusals) {
  return [h = std::move(h), &refusals](Response& response, const Request& request) {
    const std::string_view origin = request.headers.get("Origin");
    const bool allowed = isAllowedOrigin(origin);
    if (allowed) {
      response.headers.set("Access-Control-Allow-Origin", origin);
      response.headers.set("Access-Control-Allow-Private-Network", "true");
      // The reply echoes the origin, so a cache must not reuse it for another one.
      response.headers.set("Vary", "Origin");
    }
    response.headers.set("Access-Control-Allow-Methods", "GET, OPTIONS");
    // Answered before the origin decides anything: a page not admitted also gets 204, but without
    // Access-Control-Allow-Origin, and its browser stops there.
    if (request.method == "OPTIONS") {
      response.status = 204;
      return;
    }
    if (allowed) {
      h(response, request);
      return;
    }
    // The path is one of the gated routes' own, matched exactly.
    refusals.refused(origin, base::cat("REJECTED ", request.method, ' ', request.path,
                                       " from disallowed origin ", base::quoteForLog(origin)));
    errorReply(response, 403, originRefusedText);
  };
}

}  // namespace service
