/*
 * Turns a Range value into start and length pairs, merges them, and works out the size and text of
 * a multipart/byteranges body. One malformed item rejects the whole header, while an item that
 * selects nothing is only dropped, so parsing returns ranges of at least one byte inside the
 * representation; the last-byte arithmetic further down relies on that. The body's length is
 * computed from the same constants that the head and tail writers append, so the two sides must
 * change together.
 */
#include "service/byte_ranges.h"

#include <algorithm>
#include <optional>
#include <random>

#include "base/checked.h"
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
    // A suffix longer than the representation selects all of it: "-5000" of 1000 bytes gives start
    // 0, length 1000. "-0" gives start 1000, length 0, which the caller drops.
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
    // Start is below size and not above e, so the clamped end can't fall before it and the length
    // is at least 1.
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
  // Without a further comma, from ends one past the size and stops the loop. A from equal to the
  // size, as after a trailing comma, still gets one pass over an empty item.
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
  // Needs a dropped item, so "bytes=" alone stays Ranges with an empty list. One surviving range
  // is enough too: "2000-,0-0" of 1000 bytes keeps 0+1.
  if (droppedAny && result.ranges.empty()) result.outcome = RangeRequest::Outcome::NoOverlap;
  return result;
}

std::string contentRange(const ByteRange& r, std::int64_t size) {
  return base::cat("bytes ", r.start, '-', r.start + r.length - 1, '/', size);
}

std::vector<ByteRange> coalesceRanges(const std::vector<ByteRange>& ranges) {
  std::vector<ByteRange> sorted = ranges;
  std::sort(sorted.begin(), sorted.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  // Ranges lie within the representation, so no end here can overflow.
  const auto end = [](const ByteRange& r) { return r.start + r.length; };
  std::vector<ByteRange> merged;
  for (const ByteRange& r : sorted) {
    // Sorted by start, a range can only reach the last merged one. Touching counts: 0+10 and 10+5
    // become 0+15. The max keeps a contained range from shortening the one around it.
    if (!merged.empty() && r.start <= end(merged.back())) {
      merged.back().length = std::max(end(merged.back()), end(r)) - merged.back().start;
    } else {
      merged.push_back(r);
    }
  }
  // Each merge lowers the count, so equal counts mean none happened; the argument is returned
  // because the copy has lost the order asked.
  if (merged.size() == ranges.size()) return ranges;  // none overlap or touch
  return merged;
}

std::optional<std::int64_t> totalLength(const std::vector<ByteRange>& ranges) {
  std::optional<std::int64_t> total = 0;
  for (const ByteRange& r : ranges) {
    total = base::checkedAdd(*total, r.length);
    if (!total) break;
  }
  return total;
}

namespace {

constexpr std::string_view kFirstDelimiter = "--";
constexpr std::string_view kDelimiter = "\r\n--";
constexpr std::string_view kContentRange = "\r\nContent-Range: bytes ";
constexpr std::string_view kContentType = "\r\nContent-Type: ";
constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kTailEnd = "--\r\n";

// Expects v of zero or more: 0 gives 1 digit, 1000 gives 4.
std::int64_t decimalDigits(std::int64_t v) {
  std::int64_t digits = 1;
  for (; v >= 10; v /= 10) ++digits;
  return digits;
}

// What part i's head takes: the delimiter, "FIRST-LAST/SIZE" and the fixed text. A few hundred
// bytes at most, so only the sums over parts need checking.
std::int64_t headLength(std::size_t i, const ByteRange& r, std::int64_t sizeDigits,
                        std::size_t contentTypeLength, std::size_t boundaryLength) {
  // The 2 stands for the '-' and '/' between the three numbers. This sum must match appendHead
  // byte for byte.
  const std::size_t fixed = (i == 0 ? kFirstDelimiter : kDelimiter).size() + boundaryLength +
                            kContentRange.size() + 2 + kContentType.size() + contentTypeLength +
                            kHeadEnd.size();
  return static_cast<std::int64_t>(fixed) + decimalDigits(r.start) +
         decimalDigits(r.start + r.length - 1) + sizeDigits;
}

}  // namespace

std::optional<std::int64_t> multipartLength(const std::vector<ByteRange>& ranges,
                                            std::size_t contentTypeLength, std::int64_t size,
                                            std::size_t boundaryLength) {
  const std::int64_t sizeDigits = decimalDigits(size);
  // Starts with the closing delimiter, which appendTail writes once whatever the number of parts.
  std::optional<std::int64_t> length =
      static_cast<std::int64_t>(kDelimiter.size() + boundaryLength + kTailEnd.size());
  for (std::size_t i = 0; i < ranges.size() && length; ++i) {
    length = base::checkedAdd(
        *length, headLength(i, ranges[i], sizeDigits, contentTypeLength, boundaryLength));
    if (length) length = base::checkedAdd(*length, ranges[i].length);
  }
  return length;
}

std::optional<MultipartLayout> MultipartLayout::make(std::vector<ByteRange> ranges,
                                                     std::string_view contentType,
                                                     std::int64_t size, std::string_view boundary) {
  // Computed while ranges is still whole, since it is moved from below.
  const auto length = multipartLength(ranges, contentType.size(), size, boundary.size());
  if (!length) return std::nullopt;
  MultipartLayout layout;
  layout.ranges_ = std::move(ranges);
  layout.contentType_ = contentType;
  layout.boundary_ = boundary;
  layout.size_ = size;
  layout.length_ = *length;
  return layout;
}

// i must be a valid index into the ranges. From the second part on, the delimiter starts with the
// line break that ends the previous part's bytes.
void MultipartLayout::appendHead(std::size_t i, std::string& out) const {
  const ByteRange& r = ranges_[i];
  out.append(i == 0 ? kFirstDelimiter : kDelimiter);
  out.append(boundary_);
  out.append(kContentRange);
  out.append(base::cat(r.start, '-', r.start + r.length - 1, '/', size_));
  out.append(kContentType);
  out.append(contentType_);
  out.append(kHeadEnd);
}

void MultipartLayout::appendTail(std::string& out) const {
  out.append(kDelimiter);
  out.append(boundary_);
  out.append(kTailEnd);
}

std::string randomBoundary() {
  // One generator per thread, seeded at its first use, so calls need no lock.
  thread_local std::mt19937_64 random(std::random_device{}());
  std::string out;
  out.reserve(kBoundaryLength);
  // Each byte adds two digits, so kBoundaryLength has to be even for the result to have that
  // length.
  for (std::size_t i = 0; i < kBoundaryLength / 2; ++i) {
    base::appendHexByte(out, static_cast<unsigned char>(random() & 0xFF));
  }
  return out;
}

}  // namespace service
