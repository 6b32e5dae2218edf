// Range headers built from items whose meaning RFC 9110 section 14.1.2 fixes, with that meaning
// worked out alongside, apart from the service's parser.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "service/byte_ranges.h"

namespace fuzz {

struct GeneratedRange {
  std::string header;
  service::RangeRequest::Outcome outcome = service::RangeRequest::Outcome::Ranges;
  std::vector<service::ByteRange> ranges;  // when the outcome is Ranges
};

namespace range_detail {

struct Item {
  std::string text;
  enum { Satisfiable, Unsatisfiable, Invalid, Empty } kind;
  service::ByteRange range;
};

inline std::int64_t position(FuzzedDataProvider& in, std::int64_t size) {
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:  // near the start
      return in.ConsumeIntegralInRange<std::int64_t>(0, 16);
    case 1: {  // near the end
      constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
      const std::int64_t from = std::clamp<std::int64_t>(size - 8, 0, kMax - 16);
      return from + in.ConsumeIntegralInRange<std::int64_t>(0, 16);
    }
    default:
      return in.ConsumeIntegralInRange<std::int64_t>(0, std::numeric_limits<std::int64_t>::max());
  }
}

// 1*DIGIT, sometimes with leading zeros, which the grammar allows.
inline std::string digits(FuzzedDataProvider& in, std::int64_t v) {
  return std::string(in.ConsumeIntegralInRange(0, 2), '0') + std::to_string(v);
}

inline Item makeItem(FuzzedDataProvider& in, std::int64_t size) {
  // The service forgives a '+' before a number and blanks inside an item, so neither is here.
  static constexpr const char* kMalformed[] = {"-",   "x",   "1",    "--1",  "1--2",  "1-2-3",
                                               "a-b", "1-x", "=1-2", "1-2;", "0x1-2", "1-2-"};
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
    case 1: {  // first-last; a last before the first makes the whole header invalid, but the
               // service drops a first at or past the end before it looks at the last
      const std::int64_t first = position(in, size);
      const std::int64_t last = position(in, size);
      const std::string text = digits(in, first) + '-' + digits(in, last);
      if (first >= size) return {text, Item::Unsatisfiable, {}};
      if (last < first) return {text, Item::Invalid, {}};
      return {text, Item::Satisfiable, {first, std::min(last, size - 1) - first + 1}};
    }
    case 2: {  // first-
      const std::int64_t first = position(in, size);
      const std::string text = digits(in, first) + '-';
      if (first >= size) return {text, Item::Unsatisfiable, {}};
      return {text, Item::Satisfiable, {first, size - first}};
    }
    case 3: {  // -suffix
      const std::int64_t suffix = position(in, size);
      const std::string text = '-' + digits(in, suffix);
      if (suffix == 0 || size == 0) return {text, Item::Unsatisfiable, {}};
      const std::int64_t length = std::min(suffix, size);
      return {text, Item::Satisfiable, {size - length, length}};
    }
    case 4:  // an empty list element, which the list syntax allows
      return {"", Item::Empty, {}};
    default: {
      // As above, a first position at or past the end is dropped whatever follows it.
      const std::string_view text = in.PickValueInArray(kMalformed);
      const std::size_t dash = text.find('-');
      const bool numbered = dash != std::string_view::npos && dash > 0 &&
                            text.find_first_not_of("0123456789") == dash;
      if (numbered && std::stoll(std::string(text.substr(0, dash))) >= size) {
        return {std::string(text), Item::Unsatisfiable, {}};
      }
      return {std::string(text), Item::Invalid, {}};
    }
  }
}

inline std::string blanks(FuzzedDataProvider& in) {
  return in.PickValueInArray({"", "", " ", "\t", "  "});
}

}  // namespace range_detail

// "bytes=" and one to eight items, with optional white space around each.
inline GeneratedRange generateRange(FuzzedDataProvider& in, std::int64_t size) {
  using range_detail::Item;
  using Outcome = service::RangeRequest::Outcome;
  GeneratedRange g;
  g.header = "bytes=";
  bool invalid = false, unsatisfiable = false;
  const int count = in.ConsumeIntegralInRange(1, 8);
  for (int i = 0; i < count; ++i) {
    const Item item = range_detail::makeItem(in, size);
    if (i > 0) g.header += ',';
    g.header += range_detail::blanks(in) + item.text + range_detail::blanks(in);
    invalid |= item.kind == Item::Invalid;
    unsatisfiable |= item.kind == Item::Unsatisfiable;
    if (item.kind == Item::Satisfiable) g.ranges.push_back(item.range);
  }
  if (invalid) {
    g.outcome = Outcome::Invalid;
    g.ranges.clear();
  } else if (g.ranges.empty() && unsatisfiable) {
    g.outcome = Outcome::NoOverlap;
  }
  return g;
}

// The ranges to send, worked out in 128 bits: the union's pieces in ascending order when any two
// asked overlap or touch, the ranges as asked otherwise.
inline std::vector<service::ByteRange> coalesced(const std::vector<service::ByteRange>& asked) {
  using Wide = __int128;
  std::vector<service::ByteRange> sorted = asked;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.start < b.start; });
  std::vector<std::pair<Wide, Wide>> pieces;  // first byte, one past the last
  bool joined = false;
  for (const auto& r : sorted) {
    const Wide from = r.start, to = Wide{r.start} + r.length;
    if (!pieces.empty() && from <= pieces.back().second) {
      joined = true;
      pieces.back().second = std::max(pieces.back().second, to);
    } else {
      pieces.emplace_back(from, to);
    }
  }
  if (!joined) return asked;
  std::vector<service::ByteRange> out;
  for (const auto& [from, to] : pieces) {
    out.push_back({static_cast<std::int64_t>(from), static_cast<std::int64_t>(to - from)});
  }
  return out;
}

// The length of the multipart/byteranges body of `ranges`, laid out as RFC 9110 section 14.6 and
// RFC 2046 section 5.1.1 say, in 128 bits: per part a delimiter line (CRLF before all but the
// first), Content-Range and Content-Type lines and a blank line, then the bytes; then the
// closing delimiter.
inline __int128 multipartLength(const std::vector<service::ByteRange>& ranges,
                                std::size_t contentTypeLength, std::int64_t size,
                                std::size_t boundaryLength) {
  const auto b = static_cast<__int128>(boundaryLength);
  __int128 length = 2 + 2 + b + 2 + 2;  // CRLF "--" boundary "--" CRLF
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const std::string contentRange = "Content-Range: bytes " + std::to_string(ranges[i].start) +
                                     "-" + std::to_string(ranges[i].start + ranges[i].length - 1) +
                                     "/" + std::to_string(size) + "\r\n";
    length += (i == 0 ? 0 : 2) + 2 + b + 2;
    length += contentRange.size() + 14 + contentTypeLength + 2 + 2;  // "Content-Type: " CRLF CRLF
    length += ranges[i].length;
  }
  return length;
}

}  // namespace fuzz
