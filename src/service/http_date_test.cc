/*
 * Pins both directions of the date conversion to fixed pairs of seconds and text: plain
 * formatting, round trips at the edges of the four-digit years, and a table of accepted and
 * refused inputs.
 */
#include "service/http_date.h"

#include <gtest/gtest.h>

namespace service {
namespace {

TEST(HttpDate, FormatsImfFixdate) {
  EXPECT_EQ(formatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(formatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // The last second of 2026: one more would change the day, month and year together.
  EXPECT_EQ(formatHttpDate(1798761599), "Thu, 31 Dec 2026 23:59:59 GMT");
}

TEST(HttpDate, WritesTheYearWithFourDigits) {
  // A file may carry any time; IMF-fixdate has room for the years 0000 to 9999 only as four
  // digits, and what is written must read back.
  const struct {
    // Negative values lie before 1970, and the first and last rows are the outermost seconds of
    // years 0000 and 9999, beyond 32 bits.
    std::int64_t seconds;
    std::string_view text;
  } cases[] = {
      {-62167219200, "Sat, 01 Jan 0000 00:00:00 GMT"},
      {-59011459201, "Thu, 31 Dec 0099 23:59:59 GMT"},
      {-30610224000, "Wed, 01 Jan 1000 00:00:00 GMT"},
      {-32535216000, "Thu, 01 Jan 0939 00:00:00 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatHttpDate(c.seconds), c.text) << c.seconds;
    EXPECT_EQ(parseHttpDate(c.text), c.seconds) << c.text;
  }
}

TEST(HttpDate, ParsesTheThreeFormsAndNothingElse) {
  const struct {
    std::string_view text;
    // nullopt marks text that must be refused, mostly near misses such as a trailing space, hour
    // 24 or an unpadded day.
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Sat, 29 Feb 2020 00:00:00 GMT", 1582934400},
      {"Wednesday, 01-Jan-25 00:00:00 GMT", 1735689600},  // two-digit years below 69 are 20xx
      {"Mon, 06 Nov 1994 08:49:37 GMT", 784111777},       // the weekday is not checked
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun Nov 6 08:49:37 1994", std::nullopt},
      {"1994-11-06T08:49:37Z", std::nullopt},
      {"", std::nullopt},
      {"garbage", std::nullopt},
  };
  // The text is printed on failure because all rows share this one check.
  for (const auto& c : cases) EXPECT_EQ(parseHttpDate(c.text), c.seconds) << c.text;
}

}  // namespace
}  // namespace service
