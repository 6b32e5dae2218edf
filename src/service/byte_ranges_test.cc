#include "service/byte_ranges.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/text.h"

namespace service {
namespace {

using Outcome = RangeRequest::Outcome;

std::string show(const RangeRequest& r) {
  if (r.outcome == Outcome::Invalid) return "invalid";
  if (r.outcome == Outcome::NoOverlap) return "no overlap";
  std::string out;
  for (const auto& x : r.ranges)
    out += std::to_string(x.start) + "+" + std::to_string(x.length) + " ";
  return out;
}

TEST(ParseByteRanges, Table) {
  const struct {
    std::string_view header;
    std::int64_t size;
    std::string_view result;
  } cases[] = {
      {"bytes=0-99", 1000, "0+100 "},
      {"bytes=-100", 1000, "900+100 "},
      {"bytes=900-", 1000, "900+100 "},
      {"bytes=0-9,20-29", 1000, "0+10 20+10 "},
      {"bytes=20-29, 0-9", 1000, "20+10 0+10 "},        // neither sorted
      {"bytes=0-599,500-999", 1000, "0+600 500+500 "},  // nor merged
      {"bytes= 1-2 ,, ,3-4", 1000, "1+2 3+2 "},
      {"bytes=0-5000", 1000, "0+1000 "},  // end clamped
      {"bytes=-5000", 1000, "0+1000 "},   // suffix longer than the file
      {"bytes=1000-", 1000, "no overlap"},
      {"bytes=1000-2000,5000-", 1000, "no overlap"},
      {"bytes=1000-5", 1000, "no overlap"},  // past the end: the end is not looked at
      {"bytes=-0", 1000, "no overlap"},
      {"bytes=0-", 0, "no overlap"},
      {"bytes=-5", 0, "no overlap"},
      {"bytes=2000-,0-0", 1000, "0+1 "},
      {"bytes=", 1000, ""},
      {"bytes=,", 1000, ""},
      {"items=0-1", 1000, "invalid"},
      {"Bytes=0-1", 1000, "invalid"},
      {"bytes=5", 1000, "invalid"},
      {"bytes=a-b", 1000, "invalid"},
      {"bytes=5-4", 1000, "invalid"},
      {"bytes=--5", 1000, "invalid"},
      {"bytes=-", 1000, "invalid"},
      {"bytes=1 0-20", 1000, "invalid"},
      {"bytes=0-1,x", 1000, "invalid"},
      {"bytes=99999999999999999999-", 1000, "invalid"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(show(parseByteRanges(c.header, c.size)), c.result) << c.header;
}

std::string show(const std::vector<ByteRange>& ranges) {
  return show(RangeRequest{Outcome::Ranges, ranges});
}

// The body as it goes out: each part's head, a stand-in for its bytes, then the closing delimiter.
std::string sent(const MultipartLayout& layout) {
  std::string out;
  for (std::size_t i = 0; i < layout.ranges().size(); ++i) {
    layout.appendHead(i, out);
    base::append(out, "<", layout.ranges()[i].length, ">");
  }
  layout.appendTail(out);
  return out;
}

TEST(CoalesceRanges, Table) {
  const struct {
    std::vector<ByteRange> asked;
    std::string_view result;
  } cases[] = {
      {{{0, 10}, {20, 10}}, "0+10 20+10 "},
      {{{20, 10}, {0, 10}}, "20+10 0+10 "},              // apart: the order asked stays
      {{{30, 5}, {0, 10}, {11, 2}}, "30+5 0+10 11+2 "},  // a byte apart is apart
      {{{20, 10}, {0, 10}, {5, 10}}, "0+15 20+10 "},     // an overlap: sorted and merged
      {{{10, 5}, {0, 10}}, "0+15 "},                     // touching
      {{{0, 1}, {0, 1}, {0, 1}}, "0+1 "},
      {{{50, 1}, {0, 100}, {10, 5}, {200, 1}}, "0+100 200+1 "},  // contained
      {{{0, 5}}, "0+5 "},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(show(coalesceRanges(c.asked)), c.result) << show(c.asked);
}

TEST(Multipart, LayoutAndLength) {
  const auto layout = MultipartLayout::make({{0, 10}, {20, 10}}, "text/plain", 1000, "BB");
  ASSERT_TRUE(layout.has_value());
  const std::string head0 =
      "--BB\r\nContent-Range: bytes 0-9/1000\r\nContent-Type: text/plain\r\n\r\n";
  const std::string head1 =
      "\r\n--BB\r\nContent-Range: bytes 20-29/1000\r\nContent-Type: text/plain\r\n\r\n";
  const std::string tail = "\r\n--BB--\r\n";
  EXPECT_EQ(sent(*layout), head0 + "<10>" + head1 + "<10>" + tail);
  EXPECT_EQ(layout->length(),
            static_cast<std::int64_t>(head0.size() + head1.size() + 20 + tail.size()));
  const std::string b = randomBoundary();
  EXPECT_EQ(b.size(), 60u);
  EXPECT_EQ(b.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(b, randomBoundary());
}

// Sizes near the top of 64 bits: the sums that would wrap report it, the ones that fit are exact.
TEST(Multipart, LengthsAtTheExtremes) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t k62 = std::int64_t{1} << 62;
  // "bytes=0-,0-,0-" and "bytes=0-,1-" of a file of 2^62 bytes.
  EXPECT_EQ(totalLength({{0, k62}, {0, k62}, {0, k62}}), std::nullopt);
  EXPECT_EQ(multipartLength({{0, k62}, {0, k62}, {0, k62}}, 10, k62, kBoundaryLength),
            std::nullopt);
  EXPECT_EQ(totalLength({{0, k62}, {1, k62 - 1}}), kMax);
  EXPECT_EQ(multipartLength({{0, k62}, {1, k62 - 1}}, 10, k62, kBoundaryLength), std::nullopt);
  EXPECT_EQ(totalLength({{0, kMax}, {0, 1}}), std::nullopt);
  EXPECT_EQ(totalLength({}), 0);
  // The bytes alone fit; with the heads they would not.
  EXPECT_EQ(multipartLength({{0, 1}, {2, kMax - 2}}, 10, kMax, kBoundaryLength), std::nullopt);
  EXPECT_FALSE(MultipartLayout::make({{0, 1}, {2, kMax - 2}}, "t", kMax, "B").has_value());

  // Laid out, the length worked out is that of the text sent, digits of 19 places and all.
  const struct {
    std::vector<ByteRange> ranges;
    std::int64_t size;
  } fits[] = {
      {{{0, 1}, {kMax - 1, 1}}, kMax},
      {{{kMax - 10, 10}, {0, 1}, {9, 1}, {10, 1}, {99, 1}, {100, 1}}, kMax},
      {{{0, k62 / 2}, {k62 / 2 + 1, k62 / 4}}, k62},
      {{{0, 1}, {9999, 1}}, 10000},
  };
  for (const auto& c : fits) {
    const auto layout = MultipartLayout::make(c.ranges, "text/plain", c.size, randomBoundary());
    ASSERT_TRUE(layout.has_value()) << show(c.ranges);
    std::int64_t bytes = 0;
    for (const auto& r : c.ranges) bytes += r.length;
    const std::string text = sent(*layout);
    std::int64_t standIns = 0;
    for (const auto& r : c.ranges) standIns += std::to_string(r.length).size() + 2;
    EXPECT_EQ(layout->length(), static_cast<std::int64_t>(text.size()) - standIns + bytes)
        << show(c.ranges);
    EXPECT_EQ(multipartLength(c.ranges, 10, c.size, kBoundaryLength), layout->length());
  }
}

}  // namespace
}  // namespace service
