// The origin gate in front of the browser-facing routes.
#pragma once

#include <string_view>

#include "service/http_message.h"
#include "service/refusal_log.h"

namespace service {

// The refusal's text. Pages tell a refused origin from other failures by it (web/companion.js).
inline constexpr std::string_view originRefusedText = "origin not allowed";

// True for one of the web tool's exact origins, or any origin starting "http://localhost:" or
// "http://127.0.0.1:". Never for the empty origin.
bool isAllowedOrigin(std::string_view origin);

// `h` behind the gate: CORS headers for admitted origins, preflights answered 204, other
// origins (and requests without Origin) refused with 403 "origin not allowed" and logged through
// `refusals`, which must outlive the handler.
Handler withCORS(Handler h, RefusalLog& refusals);

}  // namespace service
