// Hexadecimal digits, written and read.
#pragma once

#include <string>

namespace base {

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// Appends `b` as two hex digits from `digits` (one of the tables above).
inline void appendHexByte(std::string& out, unsigned char b,
                          const char (&digits)[17] = kLowerHexDigits) {
  out += digits[b >> 4];
  out += digits[b & 0xF];
}

// The value of one hex digit of either case, or -1.
constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace base
