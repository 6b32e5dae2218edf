/*
 * Makes errors that carry a system code or wrap another error, and finds the code along the chain.
 */
#include "base/error.h"

namespace base {

Error Error::fromSystem(std::error_code code) {
  Error e(code.message());
  e.code_ = code;
  return e;
}

Error Error::fromSystem(std::error_code code, std::string message) {
  Error e(std::move(message));
  e.code_ = code;
  return e;
}

Error Error::wrap(std::string_view before, const Error& inner, std::string_view after) {
  std::string text;
  text.reserve(before.size() + inner.message().size() + after.size());
  text.append(before).append(inner.message()).append(after);
  Error e(std::move(text));
  // Holds a copy, so the caller's inner may go away; errors further in are shared.
  e.inner_ = std::make_shared<const Error>(inner);
  return e;
}

std::error_code Error::code() const {
  for (const Error* e = this; e != nullptr; e = e->inner()) {
    // A zero code counts as none, and the walk inwards stops at the first other one.
    if (e->code_) return e->code_;
  }
  return {};
}

}  // namespace base
