// Quoting (%q) and duration printing, as log lines show them.
#include <gtest/gtest.h>

#include "base/duration.h"
#include "base/quote.h"

namespace base {
namespace {

TEST(Quote, EscapesWhatCouldBreakALogLine) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain.txt", R"("plain.txt")"},
      {R"(C:\Data\a "b".pdf)", R"("C:\\Data\\a \"b\".pdf")"},
      {"line\nbreak\ttab\r", R"("line\nbreak\ttab\r")"},
      {std::string_view("nul\0x\x01\x7f", 7), R"("nul\x00x\x01\x7f")"},
      {"r\xC3\xA9sum\xC3\xA9", "\"r\xC3\xA9sum\xC3\xA9\""},  // valid UTF-8 stays
      {"bad\xFF\xC3", R"("bad\xff\xc3")"},                   // invalid bytes one by one
      {"\xE2\x80\xA8", R"("\u2028")"},
      {"\xC2\x85", R"("\u0085")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.out;
}

// A log line holds a bounded piece of a value, cut between characters, never inside one.
TEST(Quote, ForLogCutsLongValuesAndSaysSo) {
  const std::string limit(logQuoteLimit, 'a');
  const std::string euros = [] {
    std::string s = "ab";  // so that the limit falls inside a euro sign
    for (int i = 0; i < 100; ++i) s += "\xE2\x82\xAC";
    return s;
  }();
  const struct {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {limit, quote(limit)},
      {limit + "b", quote(limit) + "... (257 bytes)"},
      {std::string(61440, '\xFF'),
       [] {
         std::string q = "\"";
         for (std::size_t i = 0; i < logQuoteLimit; ++i) q += "\\xff";
         return q + "\"... (61440 bytes)";
       }()},
      {euros, quote(euros.substr(0, 2 + 84 * 3)) + "... (302 bytes)"},
      {std::string(300, '"'), quote(std::string(logQuoteLimit, '"')) + "... (300 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteForLog(c.in), c.out) << c.in.size();
}

TEST(Duration, PrintsLikeTheLog) {
  using namespace std::chrono;
  const struct {
    nanoseconds in;
    std::string_view out;
  } cases[] = {
      {minutes(10), "10m0s"},
      {seconds(2), "2s"},
      {milliseconds(500), "500ms"},
      {nanoseconds(0), "0s"},
      {seconds(90), "1m30s"},
      {milliseconds(1500), "1.5s"},
      {hours(2) + seconds(1), "2h0m1s"},
      {microseconds(5), "5\xC2\xB5s"},
      {nanoseconds(7), "7ns"},
      {-seconds(3), "-3s"},
      {minutes(10) + seconds(25), "10m25s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.in), c.out);
}

}  // namespace
}  // namespace base
