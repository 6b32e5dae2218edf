/*
 * Checks the exact text of a formatted line, then that lines logged by eight threads at once reach
 * the writer whole. The second test puts its own writer into the process-wide logger and takes it
 * out again before it reads what was collected.
 */
#include "base/logger.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

TEST(Logger, LineFormat) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  EXPECT_EQ(formatLogLine(t, "hello"), "2026/01/05 07:08:09 hello\n");
  EXPECT_EQ(formatLogLine(t, "ends\n"), "2026/01/05 07:08:09 ends\n");
  EXPECT_EQ(formatLogLine(t, ""), "2026/01/05 07:08:09 \n");
}

TEST(Logger, ConcurrentLinesArriveWholeOneAtATime) {
  std::mutex mu;
  std::vector<std::string> calls;
  setLogWriter([&](std::string_view line) {
    std::lock_guard lock(mu);
    calls.emplace_back(line);
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 200; ++i) logLine(std::string(50, static_cast<char>('a' + t)));
    });
  }
  for (auto& w : writers) w.join();
  // The writer holds references to this test's locals, so it must leave the logger before they go.
  setLogWriter(nullptr);
  ASSERT_EQ(calls.size(), 1600u);
  for (const auto& line : calls) {
    // 20 bytes of timestamp with its closing space, 50 of message, one line feed.
    ASSERT_EQ(line.size(), 20u + 50u + 1u);
    EXPECT_EQ(line.substr(20, 50), std::string(50, line[20]));
    EXPECT_EQ(line.back(), '\n');
  }
}

}  // namespace
}  // namespace base
