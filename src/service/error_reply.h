// The one plain-text form in which every route reports a refusal or failure.
#pragma once

#include <string_view>

#include "service/http_message.h"

namespace service {

// Keeps the headers already set, drops Content-Length, and answers `status` with
// "message\n" as text/plain.
void errorReply(Response& response, int status, std::string_view message);

}  // namespace service
