/*
 * Checks planFileReply by its returned plan alone, with no file on disk. The plan helper builds a
 * request from a few headers and supplies fixed facts and a fixed boundary, so each test states
 * only what it varies: headers, size or modification time. Tables cover the choice of body and the
 * refusal texts; the later tests cover the cap on parts and a file without a time.
 */
#include "service/file_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text.h"
#include "service/http_date.h"

namespace service {
namespace {

// Whole seconds, as HTTP dates hold nothing finer, so formatting and parsing this time gives the
// same value back.
constexpr std::int64_t kModified = 1700000000;

// As long as a real boundary, because rangesToSend reckons the multipart length with
// kBoundaryLength.
std::string fixedBoundary() {
  return std::string(kBoundaryLength, 'b');
}

// Holds views only: the strings behind them must live until plan returns.
struct Header {
  std::string_view name, value;
};

FilePlan plan(std::vector<Header> headers, std::int64_t size = 1000,
              std::optional<std::int64_t> modified = kModified, std::string_view method = "GET") {
  Request request;
  request.method = method;
  for (const auto& h : headers) request.headers.add(h.name, h.value);
  return planFileReply(request, {.size = size, .modified = modified, .contentType = "text/plain"},
                       fixedBoundary);
}

// Also serves as the predicate of std::equal when the parts of a multipart are compared.
bool same(const ByteRange& a, const ByteRange& b) {
  return a.start == b.start && a.length == b.length;
}

TEST(FilePlan, RangesAndConditionsChooseTheBody) {
  using Kind = FilePlan::Kind;
  const std::string sameDate = formatHttpDate(kModified);
  const std::string older = formatHttpDate(kModified - 60);
  // Sizes are picked to hit one rule each. "bytes=0-599,0-599" asks for 1200 of 1000 bytes and
  // gets the whole file, though merged it would be only 600. "bytes=0-0,2-2" asks for 2 bytes, but
  // the part headers and boundaries push the multipart past 10. Ranges 0-9 and 10-19 touch, so
  // they become one range of 20 bytes and a plain 206.
  const struct {
    std::string name;
    std::vector<Header> headers;
    std::int64_t size;
    Kind kind;
    int status;
    // Left empty for the kinds without a body, whose ranges are not compared.
    std::vector<ByteRange> ranges;  // the one range, or the multipart's parts
  } cases[] = {
      {"no range", {}, 1000, Kind::Whole, 200, {{0, 1000}}},
      {"empty file", {}, 0, Kind::Whole, 200, {{0, 0}}},
      {"one range", {{"Range", "bytes=10-19"}}, 1000, Kind::OneRange, 206, {{10, 10}}},
      {"suffix", {{"Range", "bytes=-5"}}, 1000, Kind::OneRange, 206, {{995, 5}}},
      {"touching ranges merge",
       {{"Range", "bytes=0-9,10-19"}},
       1000,
       Kind::OneRange,
       206,
       {{0, 20}}},
      {"ranges apart",
       {{"Range", "bytes=20-29, 0-9"}},
       1000,
       Kind::Multipart,
       206,
       {{20, 10}, {0, 10}}},
      {"more bytes asked than the file holds",
       {{"Range", "bytes=0-599,0-599"}},
       1000,
       Kind::Whole,
       200,
       {{0, 1000}}},
      {"multipart larger than the file",
       {{"Range", "bytes=0-0,2-2"}},
       10,
       Kind::Whole,
       200,
       {{0, 10}}},
      {"empty Range", {{"Range", ""}}, 1000, Kind::Whole, 200, {{0, 1000}}},
      {"range of an empty file", {{"Range", "bytes=0-"}}, 0, Kind::Whole, 200, {{0, 0}}},
      {"If-Range of another date",
       {{"Range", "bytes=0-9"}, {"If-Range", older}},
       1000,
       Kind::Whole,
       200,
       {{0, 1000}}},
      {"If-Range of its date",
       {{"Range", "bytes=0-9"}, {"If-Range", sameDate}},
       1000,
       Kind::OneRange,
       206,
       {{0, 10}}},
      {"not modified",
       {{"If-Modified-Since", sameDate}, {"Range", "bytes=0-9"}},
       1000,
       Kind::NotModified,
       304,
       {}},
      {"modified since", {{"If-Modified-Since", older}}, 1000, Kind::Whole, 200, {{0, 1000}}},
      {"precondition failed",
       {{"If-Unmodified-Since", older}},
       1000,
       Kind::PreconditionFailed,
       412,
       {}},
      {"If-Match without a star", {{"If-Match", "\"x\""}}, 1000, Kind::PreconditionFailed, 412, {}},
      {"bad range", {{"Range", "bytes=abc"}}, 1000, Kind::Refused, 416, {}},
      {"no overlap", {{"Range", "bytes=1000-"}}, 1000, Kind::Refused, 416, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FilePlan p = plan(c.headers, c.size);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.status, c.status);
    if (c.kind == Kind::Whole || c.kind == Kind::OneRange) {
      // Must stop the test here, since front() on an empty vector is undefined.
      ASSERT_EQ(c.ranges.size(), 1u);
      EXPECT_TRUE(same(p.range, c.ranges.front()));
    }
    EXPECT_EQ(p.multipart.has_value(), c.kind == Kind::Multipart);
    if (p.multipart) {
      EXPECT_EQ(p.boundary, fixedBoundary());
      const auto& parts = p.multipart->ranges();
      // Given both ends, std::equal also fails on a differing number of parts. Order counts too:
      // 20-29 asked before 0-9 must stay first.
      EXPECT_TRUE(std::equal(parts.begin(), parts.end(), c.ranges.begin(), c.ranges.end(), same));
    }
  }
}

TEST(FilePlan, RefusalsSayWhy) {
  // Only a well-formed range that misses the file reports the size. "bytes=-0" belongs there: it
  // parses, but asks for the last 0 bytes.
  const struct {
    std::string_view range, message;
    std::optional<std::int64_t> unsatisfiedSize;
  } cases[] = {
      {"bytes=abc", "invalid range", std::nullopt},
      {"items=0-9", "invalid range", std::nullopt},
      {"bytes=1000-", "invalid range: failed to overlap", 1000},
      {"bytes=-0", "invalid range: failed to overlap", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const FilePlan p = plan({{"Range", c.range}});
    EXPECT_EQ(p.kind, FilePlan::Kind::Refused);
    EXPECT_EQ(p.message, c.message);
    EXPECT_EQ(p.unsatisfiedSize, c.unsatisfiedSize);
  }
}

// Past the cap on parts, counted once coalesced, the file goes whole.
TEST(FilePlan, ManyRangesUpToTheCap) {
  // Asks for single bytes at even offsets: 3 gives "bytes=0-0,2-2,4-4". The one-byte gaps keep
  // neighbours from being merged.
  const auto ranges = [](std::size_t n) {
    std::string r = "bytes=0-0";
    for (std::size_t i = 1; i < n; ++i) r += base::cat(",", 2 * i, "-", 2 * i);
    return r;
  };
  // Large enough for all the parts and their headers, so that the cap, not the length check, is
  // what sends the file whole below.
  const std::int64_t size = 1 << 20;
  const FilePlan atCap = plan({{"Range", ranges(kMaxRanges)}}, size);
  ASSERT_EQ(atCap.kind, FilePlan::Kind::Multipart);
  EXPECT_EQ(atCap.multipart->ranges().size(), kMaxRanges);
  EXPECT_TRUE(same(atCap.multipart->ranges().back(), {2 * (kMaxRanges - 1), 1}));

  const FilePlan pastCap = plan({{"Range", ranges(kMaxRanges + 1)}}, size);
  EXPECT_EQ(pastCap.kind, FilePlan::Kind::Whole);
  EXPECT_TRUE(same(pastCap.range, {0, size}));

  // Byte 398 is already among the ranges (2 * 199), so one more than the cap is asked for but
  // coalescing brings the count back to kMaxRanges.
  const FilePlan merged = plan({{"Range", ranges(kMaxRanges) + ",398-398"}}, size);
  ASSERT_EQ(merged.kind, FilePlan::Kind::Multipart);
  EXPECT_EQ(merged.multipart->ranges().size(), kMaxRanges);
}

// A file without a modification time takes no date condition; the others still apply.
TEST(FilePlan, NoModificationTime) {
  const std::string date = formatHttpDate(kModified);
  EXPECT_EQ(plan({{"If-Modified-Since", date}}, 1000, std::nullopt).kind, FilePlan::Kind::Whole);
  EXPECT_EQ(plan({{"If-Unmodified-Since", date}}, 1000, std::nullopt).kind, FilePlan::Kind::Whole);
  // The star needs no date, so this still gives a 304.
  EXPECT_EQ(plan({{"If-None-Match", "*"}}, 1000, std::nullopt).kind, FilePlan::Kind::NotModified);
  // With no time to compare, If-Range cannot match and the Range is ignored.
  EXPECT_EQ(plan({{"If-Range", date}, {"Range", "bytes=0-0"}}, 1000, std::nullopt).kind,
            FilePlan::Kind::Whole);
}

}  // namespace
}  // namespace service
