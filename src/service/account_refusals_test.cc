#include "service/account_refusals.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(AccountRefusals, OneLinePerEpisodeCountingTheRestInTheNext) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  service::AccountRefusals log([&] { return now; });
  const std::string first = "refused a connection from a program of another account";
  EXPECT_EQ(log.refused(), first);
  for (int i = 0; i < 1000; ++i) {
    now += 50ms;  // 50 s in all: still the same minute
    EXPECT_EQ(log.refused(), "");
  }
  now += 10s;  // a minute after the first line: a new episode, which tells of the last one
  EXPECT_EQ(log.refused(), first + "; 1000 more refused in the minute after the last such line");
  EXPECT_EQ(log.refused(), "");
  now += 2h;
  EXPECT_EQ(log.refused(), first + "; 1 more refused in the minute after the last such line");
  now += 2h;
  EXPECT_EQ(log.refused(), first);
}

}  // namespace
