// The tail route: a catalogued file as a server-sent event stream, the whole file first, then
// what is added to it, polled every half second.
#pragma once

#include <chrono>

#include "catalogue/file_store.h"
#include "catalogue/idle.h"
#include "service/http_message.h"

namespace service {

inline constexpr std::chrono::milliseconds tailPoll{500};

// `poll` is tailPoll in the program; tests shorten it.
Handler handleTail(catalogue::fileStore& store, catalogue::idleWatch& idle,
                   std::chrono::nanoseconds poll = tailPoll);

}  // namespace service
