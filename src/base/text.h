// Small string helpers shared by the whole program.
#pragma once

#include <algorithm>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

namespace detail {
inline void appendPiece(std::string& out, std::string_view s) {
  out.append(s);
}
inline void appendPiece(std::string& out, const char* s) {
  out.append(s);
}
inline void appendPiece(std::string& out, char c) {
  out += c;
}
template <std::integral T>
void appendPiece(std::string& out, T v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
// At least the room a piece takes, so that a joined string is allocated once.
inline std::size_t pieceSize(std::string_view s) {
  return s.size();
}
inline std::size_t pieceSize(const char* s) {
  return std::char_traits<char>::length(s);
}
inline std::size_t pieceSize(char) {
  return 1;
}
template <std::integral T>
std::size_t pieceSize(T) {
  return 20;
}
}  // namespace detail

// Joins strings, characters and integers (in decimal) into one string.
template <typename... Pieces>
std::string cat(const Pieces&... pieces) {
  std::string out;
  out.reserve((detail::pieceSize(pieces) + ... + 0));
  (detail::appendPiece(out, pieces), ...);
  return out;
}

// Makes room for `more` bytes after the end of `out`, growing it geometrically, as appending
// does: reserving the exact size on every call would copy the whole text again each time.
inline void reserveGrowing(std::string& out, std::size_t more) {
  if (const auto need = out.size() + more; need > out.capacity())
    out.reserve(std::max(need, 2 * out.capacity()));
}

// Appends them to `out`, which grows as a string grows.
template <typename... Pieces>
void append(std::string& out, const Pieces&... pieces) {
  reserveGrowing(out, (detail::pieceSize(pieces) + ... + 0));
  (detail::appendPiece(out, pieces), ...);
}

inline char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

inline std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

// A signed 64-bit decimal: an optional '+' or '-' and one or more digits, nothing else.
inline std::optional<std::int64_t> parseDecimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);  // from_chars takes only a minus
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::int64_t v;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

inline std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace base
