// Conditional requests: the preconditions of If-Match, If-Unmodified-Since, If-None-Match and
// If-Modified-Since in their standard order, and If-Range. Files carry no entity tag, so only
// "*" can match one.
#pragma once

#include <cstdint>
#include <optional>

#include "service/http_message.h"

namespace service {

enum class Precondition { Proceed, NotModified, Failed };

// `modified`: the file's modification time in whole seconds, or nullopt when it has none.
Precondition evaluatePreconditions(const Request& request, std::optional<std::int64_t> modified);

// Whether a Range header may be used: false only for a GET or HEAD whose If-Range does not match.
bool ifRangeAllows(const Request& request, std::optional<std::int64_t> modified);

}  // namespace service
