// The tail route: a catalogued file as a server-sent event stream, the whole file first, then
// what is added to it, polled every half second.
#pragma once

#include <chrono>
#include <memory>

#include "catalogue/file_store.h"
#include "catalogue/idle.h"
#include "service/descriptor_budget.h"
#include "service/http_message.h"

namespace service {

inline constexpr std::chrono::milliseconds tailPoll{500};

// Asked to wait this long when descriptors are short, before a page opens the stream again.
inline constexpr int tailRetryAfterSeconds = 5;

// `poll` is tailPoll in the program; tests shorten it. With a budget, a new stream is refused
// (503, with Retry-After) while only its reserve is left.
Handler handleTail(catalogue::FileStore& store, catalogue::idleWatch& idle,
                   std::chrono::nanoseconds poll = tailPoll,
                   std::shared_ptr<DescriptorBudget> budget = nullptr);

}  // namespace service
