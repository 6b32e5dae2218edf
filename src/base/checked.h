// Sums of sizes and offsets that report when they would not fit instead of wrapping: a wrapped
// length on the wire lets the bytes past it pass for the next reply.
#pragma once

#include <cstdint>
#include <optional>

namespace base {

// a + b, or nothing when the sum does not fit in 64 signed bits.
inline std::optional<std::int64_t> checkedAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

}  // namespace base
