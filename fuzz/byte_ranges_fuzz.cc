// Range headers. For any header and file size: every range parsed lies within the file and
// selects at least one byte; a parsed set, formatted back, parses to itself; each range's
// Content-Range reads back as the range. For headers built from range items, the outcome is
// the one RFC 9110 section 14.1.2 gives, worked out here on its own.
#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/quote.h"
#include "check.h"
#include "range_reference.h"
#include "service/byte_ranges.h"

namespace {

using service::ByteRange;
using service::RangeRequest;
using Outcome = RangeRequest::Outcome;

std::string formatRanges(const std::vector<ByteRange>& ranges) {
  std::string out = "bytes=";
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(ranges[i].start) + '-' +
           std::to_string(ranges[i].start + ranges[i].length - 1);
  }
  return out;
}

bool sameRanges(const std::vector<ByteRange>& a, const std::vector<ByteRange>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].start != b[i].start || a[i].length != b[i].length) return false;
  }
  return true;
}

// Reads a decimal at the start of `s` and moves past it.
bool readNumber(std::string_view& s, std::int64_t& out) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  if (r.ec != std::errc() || r.ptr == s.data()) return false;
  s.remove_prefix(static_cast<std::size_t>(r.ptr - s.data()));
  return true;
}

// "bytes FIRST-LAST/SIZE" naming exactly `r` of a file of `size` bytes.
bool contentRangeNames(std::string_view text, const ByteRange& r, std::int64_t size) {
  std::int64_t first, last, total;
  if (!text.starts_with("bytes ")) return false;
  text.remove_prefix(6);
  if (!readNumber(text, first) || !text.starts_with('-')) return false;
  text.remove_prefix(1);
  if (!readNumber(text, last) || !text.starts_with('/')) return false;
  text.remove_prefix(1);
  if (!readNumber(text, total) || !text.empty()) return false;
  return first == r.start && last == r.start + r.length - 1 && total == size;
}

// Coalescing keeps every byte asked and no other, and the sums report what would not fit in 64
// bits rather than wrap, for sizes up to 2^63 - 1.
void checkSums(const std::vector<ByteRange>& ranges, std::int64_t size, std::string_view header) {
  constexpr __int128 kMax = std::numeric_limits<std::int64_t>::max();
  const std::string about = base::quote(header) + " of " + std::to_string(size);
  __int128 total = 0;
  for (const ByteRange& r : ranges) total += r.length;
  const auto sum = service::totalLength(ranges);
  FUZZ_CHECK_ABOUT(total > kMax ? !sum : sum && *sum == total, about);

  const auto merged = service::coalesceRanges(ranges);
  FUZZ_CHECK_ABOUT(sameRanges(merged, fuzz::coalesced(ranges)), about);
  for (std::size_t i = 1; i < merged.size() && merged.size() != ranges.size(); ++i) {
    FUZZ_CHECK_ABOUT(merged[i].start > merged[i - 1].start + merged[i - 1].length, about);
  }

  const std::size_t type = ranges.size() % 40;
  for (const auto* set : {&ranges, &merged}) {
    const __int128 want = fuzz::multipartLength(*set, type, size, service::kBoundaryLength);
    const auto got = service::multipartLength(*set, type, size, service::kBoundaryLength);
    FUZZ_CHECK_ABOUT(want > kMax ? !got : got && *got == want, about);
  }
  if (merged.size() < 2 || merged.size() > 64) return;
  const auto layout = service::MultipartLayout::make(merged, std::string(type, 't'), size,
                                                     service::randomBoundary());
  const auto got = service::multipartLength(merged, type, size, service::kBoundaryLength);
  FUZZ_CHECK_ABOUT(layout.has_value() == got.has_value(), about);
  if (!layout) return;
  // The text made part by part, with each part's bytes, adds up to the length worked out.
  __int128 sent = 0;
  std::string text;
  for (std::size_t i = 0; i < merged.size(); ++i) {
    text.clear();
    layout->appendHead(i, text);
    sent += static_cast<__int128>(text.size()) + merged[i].length;
  }
  text.clear();
  layout->appendTail(text);
  sent += static_cast<__int128>(text.size());
  FUZZ_CHECK_ABOUT(sent == layout->length(), about);
}

void checkParsed(const RangeRequest& parsed, std::string_view header, std::int64_t size) {
  if (parsed.outcome != Outcome::Ranges) {
    FUZZ_CHECK_ABOUT(parsed.ranges.empty(), base::quote(header));
    return;
  }
  for (const ByteRange& r : parsed.ranges) {
    FUZZ_CHECK_ABOUT(r.start >= 0 && r.length > 0 && r.start < size && r.length <= size - r.start,
                     base::quote(header));
    FUZZ_CHECK(contentRangeNames(service::contentRange(r, size), r, size));
  }
  checkSums(parsed.ranges, size, header);
  const std::string again = formatRanges(parsed.ranges);
  const RangeRequest reparsed = service::parseByteRanges(again, size);
  FUZZ_CHECK_ABOUT(reparsed.outcome == Outcome::Ranges, again);
  FUZZ_CHECK_ABOUT(sameRanges(reparsed.ranges, parsed.ranges),
                   base::quote(header) + " -> " + again);
}

void checkGenerated(FuzzedDataProvider& in) {
  const std::int64_t size = in.ConsumeBool()
                                ? in.ConsumeIntegralInRange<std::int64_t>(0, 64)
                                : in.ConsumeIntegral<std::int64_t>() & 0x7FFFFFFFFFFFFFFF;
  const fuzz::GeneratedRange g = fuzz::generateRange(in, size);
  const std::string& header = g.header;
  const auto& expected = g.ranges;
  const RangeRequest parsed = service::parseByteRanges(header, size);
  const std::string about = header + " of " + std::to_string(size);
  FUZZ_CHECK_ABOUT(parsed.outcome == g.outcome, about);
  if (g.outcome == Outcome::Ranges) FUZZ_CHECK_ABOUT(sameRanges(parsed.ranges, expected), about);
  checkParsed(parsed, header, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    checkGenerated(in);
    return 0;
  }
  const std::int64_t fileSize = in.ConsumeBool()
                                    ? in.ConsumeIntegralInRange<std::int64_t>(0, 20000)
                                    : in.ConsumeIntegral<std::int64_t>() & 0x7FFFFFFFFFFFFFFF;
  const std::string header = in.ConsumeRemainingBytesAsString();
  checkParsed(service::parseByteRanges(header, fileSize), header, fileSize);
  return 0;
}
