#include "service/byte_ranges.h"

#include <gtest/gtest.h>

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

TEST(Multipart, LayoutAndLength) {
  const auto layout = multipartLayout({{0, 10}, {20, 10}}, "text/plain", 1000, "BB");
  ASSERT_EQ(layout.parts.size(), 2u);
  EXPECT_EQ(layout.parts[0].head,
            "--BB\r\nContent-Range: bytes 0-9/1000\r\nContent-Type: text/plain\r\n\r\n");
  EXPECT_EQ(layout.parts[1].head,
            "\r\n--BB\r\nContent-Range: bytes 20-29/1000\r\nContent-Type: text/plain\r\n\r\n");
  EXPECT_EQ(layout.tail, "\r\n--BB--\r\n");
  EXPECT_EQ(layout.length,
            static_cast<std::int64_t>(layout.parts[0].head.size() + layout.parts[1].head.size() +
                                      20 + layout.tail.size()));
  const std::string b = randomBoundary();
  EXPECT_EQ(b.size(), 60u);
  EXPECT_EQ(b.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(b, randomBoundary());
}

}  // namespace
}  // namespace service
