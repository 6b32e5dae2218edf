/*
 * Checks the origin rule by table, then drives a real gate to see which refusals reach the log and
 * which are only counted. Time is a plain value that the tests move by hand, so a minute passes
 * without waiting, and the captured lines are compared after each step.
 */
#include "service/origin_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "base/quote.h"
#include "base/text.h"
#include "log_capture.h"

namespace service {
namespace {

// The web tool's origins must match whole and in case, so a trailing slash, another scheme or a
// longer host fails. Local ones need only the prefix, colon included.
TEST(IsAllowedOrigin, Table) {
  const struct {
    std::string_view origin;
    bool allowed;
  } cases[] = {
      {"https://quenlark.example", true},
      {"https://www.quenlark.example", true},
      {"https://plix.quenlark.example", true},
      {"http://localhost:5173", true},
      {"http://127.0.0.1:8080", true},
      {"http://localhost:", true},
      {"http://127.0.0.1:", true},
      {"", false},
      {"http://localhost", false},
      {"https://localhost:5173", false},
      {"http://LOCALHOST:5173", false},
      {"http://[::1]:5173", false},
      {"null", false},
      {"https://Quenlark.example", false},
      {"https://quenlark.example/", false},
      {"http://quenlark.example", false},
      {"https://quenlark.example.evil", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAllowedOrigin(c.origin), c.allowed) << c.origin;
}

// Member order matters: refusals reads now through this, and its destructor flushes, which reads
// the clock again; handler refers to refusals. Each must outlive the one declared after it.
struct Gate {
  std::chrono::steady_clock::time_point now{};
  RefusalLog refusals{[this] { return now; }};
  Handler handler = withCORS([](Response&, const Request&) {}, refusals);

  int get(std::string_view origin, std::string method = "GET") {
    Request request;
    request.method = std::move(method);
    request.path = "/plix/handshake";
    if (!origin.empty()) request.headers.add("Origin", origin);
    Response response;
    handler(response, request);
    // The inner handler does nothing, so an admitted GET keeps the default 200.
    return response.status;
  }
};

std::string rejected(std::string_view origin) {
  return base::cat("REJECTED GET /plix/handshake from disallowed origin ", base::quote(origin));
}

// A page looping requests it may not make costs the log two lines a minute, not one per request.
TEST(RefusalLog, RepeatsFromAnOriginAreCountedForAMinute) {
  // Declared before the gate, so it is still there when the gate's RefusalLog flushes on
  // destruction.
  testing_support::LogCapture log;
  Gate gate;
  // The first of the five is logged and four are counted; of the three without an Origin, two are
  // counted.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(gate.get("https://evil.example"), 403);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(gate.get(""), 403);
  EXPECT_EQ(gate.get("http://localhost:1"), 200);  // admitted: neither logged nor counted here
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{rejected("https://evil.example"), rejected("")}));

  gate.now += std::chrono::seconds(59);
  gate.refusals.logFinishedMinutes();
  EXPECT_EQ(log.lines().size(), 2u);

  // At exactly 60 seconds both minutes are over. The refusal logs their counts before its own
  // line, in key order, where the quoted empty origin sorts first, and then opens a new minute.
  gate.now += std::chrono::seconds(1);
  EXPECT_EQ(gate.get("https://evil.example", "HEAD"), 403);
  EXPECT_EQ(
      log.lines(),
      (std::vector<std::string>{
          rejected("https://evil.example"), rejected(""),
          "REJECTED \u2026 and 2 more from Origin \"\" in the last minute",
          "REJECTED \u2026 and 4 more from Origin \"https://evil.example\" in the last minute",
          "REJECTED HEAD /plix/handshake from disallowed origin \"https://evil.example\""}));

  // A minute with only its first refusal needs no count; the last count is logged at the end.
  gate.get("https://evil.example");
  // flush() does not wait for the minute to end, so the single repeat is reported at once.
  gate.refusals.flush();
  EXPECT_EQ(log.lines().back(),
            "REJECTED \u2026 and 1 more from Origin \"https://evil.example\" in the last minute");
  EXPECT_EQ(log.lines().size(), 6u);
}

// Made-up Origins, long or many, cannot flood the log either.
TEST(RefusalLog, OriginsAreBoundedInLengthAndNumber) {
  testing_support::LogCapture log;
  Gate gate;
  const std::string huge(61440, '\xFF');
  for (int i = 0; i < 10; ++i) gate.get(huge + std::to_string(i));  // shown alike: counted alike
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_LT(log.lines()[0].size(), 1200u);
  // The long origin holds one of the 32 places, so 31 of these 64 are logged and the other 33 are
  // counted together.
  for (std::size_t i = 0; i < 2 * RefusalLog::refusalOrigins; ++i) {
    gate.get(base::cat("https://", i, ".evil.example"));
  }
  EXPECT_EQ(log.lines().size(), RefusalLog::refusalOrigins);
  gate.now += RefusalLog::window;
  gate.refusals.logFinishedMinutes();
  const auto lines = log.lines();
  // Only two count lines are added: 9 repeats of the long origin, then the 33 others. Origins
  // refused once leave without a line.
  ASSERT_EQ(lines.size(), RefusalLog::refusalOrigins + 2);
  EXPECT_TRUE(lines[lines.size() - 2].starts_with("REJECTED \u2026 and 9 more from Origin \""));
  EXPECT_EQ(lines.back(), base::cat("REJECTED \u2026 and ", RefusalLog::refusalOrigins + 1,
                                    " more from other Origins in the last minute"));
}

}  // namespace
}  // namespace service
