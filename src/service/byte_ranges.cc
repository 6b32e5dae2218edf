#include "service/byte_ranges.h"

#include <optional>
#include <random>

#include "base/hex.h"
#include "base/text.h"

namespace service {
namespace {

// One "first-last", "first-" or "-suffix" item; nullopt when malformed. A start at or past the
// end gives an empty range without its last byte being looked at.
std::optional<ByteRange> parseItem(std::string_view item, std::int64_t size) {
  const std::size_t dash = item.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first = base::trimBlanks(item.substr(0, dash));
  const std::string_view last = base::trimBlanks(item.substr(dash + 1));
  if (first.empty()) {
    const auto suffix =
        last.empty() || last.front() == '-' ? std::nullopt : base::parseDecimal(last);
    if (!suffix || *suffix < 0) return std::nullopt;
    const std::int64_t length = std::min(*suffix, size);
    return ByteRange{size - length, length};
  }
  const auto start = base::parseDecimal(first);
  if (!start || *start < 0) return std::nullopt;
  if (*start >= size) return ByteRange{*start, 0};
  std::int64_t end = size - 1;
  if (!last.empty()) {
    const auto e = base::parseDecimal(last);
    if (!e || *e < *start) return std::nullopt;
    end = std::min(*e, size - 1);
  }
  return ByteRange{*start, end - *start + 1};
}

}  // namespace

RangeRequest parseByteRanges(std::string_view header, std::int64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return {RangeRequest::Outcome::Invalid, {}};
  header.remove_prefix(kUnit.size());
  RangeRequest result;
  bool droppedAny = false;
  for (std::size_t from = 0; from <= header.size();) {
    std::size_t comma = header.find(',', from);
    if (comma == std::string_view::npos) comma = header.size();
    const std::string_view item = base::trimBlanks(header.substr(from, comma - from));
    from = comma + 1;
    if (item.empty()) continue;
    const auto range = parseItem(item, size);
    if (!range) return {RangeRequest::Outcome::Invalid, {}};
    // A range that selects no byte (a start past the end, a zero suffix, any suffix of an empty
    // file) is dropped rather than answered with a Content-Range that cannot be written.
    if (range->length > 0) {
      result.ranges.push_back(*range);
    } else {
      droppedAny = true;
    }
  }
  if (droppedAny && result.ranges.empty()) result.outcome = RangeRequest::Outcome::NoOverlap;
  return result;
}

std::string contentRange(const ByteRange& r, std::int64_t size) {
  return base::cat("bytes ", r.start, '-', r.start + r.length - 1, '/', size);
}

MultipartLayout multipartLayout(const std::vector<ByteRange>& ranges, std::string_view contentType,
                                std::int64_t size, std::string_view boundary) {
  MultipartLayout layout;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    MultipartPart part;
    part.head = base::cat(i == 0 ? "--" : "\r\n--", boundary,
                          "\r\nContent-Range: ", contentRange(ranges[i], size),
                          "\r\nContent-Type: ", contentType, "\r\n\r\n");
    part.range = ranges[i];
    layout.length += static_cast<std::int64_t>(part.head.size()) + part.range.length;
    layout.parts.push_back(std::move(part));
  }
  layout.tail = base::cat("\r\n--", boundary, "--\r\n");
  layout.length += static_cast<std::int64_t>(layout.tail.size());
  return layout;
}

std::string randomBoundary() {
  thread_local std::mt19937_64 random(std::random_device{}());
  std::string out;
  out.reserve(60);
  for (int i = 0; i < 30; ++i) {
    base::appendHexByte(out, static_cast<unsigned char>(random() & 0xFF));
  }
  return out;
}

}  // namespace service
