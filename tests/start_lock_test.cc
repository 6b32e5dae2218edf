// The per-user start lock: one holder at a time, a time limit, and a lock whose holder ended
// without letting go is free.
#include "platform/start_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "base/text.h"
#include "child_process.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

// Set for the copy of this binary that the last test starts: the lock it takes and keeps.
constexpr const char* heldVariable = "QUENLARK_TEST_LOCK_TO_HOLD";

// A name of this run's own, so that no other test or program shares the lock.
std::string uniqueName() {
  return base::cat("quenlark-test-lock-",
                   std::chrono::steady_clock::now().time_since_epoch().count());
}

TEST(StartLock, OneHolderAtATimeAndTheNextWhenItLetsGo) {
  TempDir dir;
  const std::string name = uniqueName();
  auto first = platform::takeStartLock(name, dir.path(), 0ms);
  ASSERT_TRUE(first.ok()) << first.error().message();

  auto refused = platform::takeStartLock(name, dir.path(), 0ms);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "timed out");

  std::atomic<bool> released{false};
  auto waiter = std::async(std::launch::async, [&] {
    auto next = platform::takeStartLock(name, dir.path(), std::chrono::minutes(2));
    return next.ok() && released.load();
  });
  released = true;
  first->reset();
  EXPECT_TRUE(waiter.get()) << "the waiting start got the lock before it was let go, or never";
}

TEST(StartLock, ALockWhoseHolderEndedWithoutLettingGoIsFree) {
  TempDir dir;
  const std::string name = uniqueName();
  auto self = platform::executablePath();
  ASSERT_TRUE(self.ok()) << self.error().message();
  const auto held = testing_spawn::runReading(*self, {},
                                              {{heldVariable, base::cat(name, '|', dir.path())},
                                               {"GTEST_FILTER", "StartLock.DISABLED_TakeAndEnd"},
                                               {"GTEST_ALSO_RUN_DISABLED_TESTS", "1"}});
  ASSERT_EQ(held.status, 7) << held.output;
  auto lock = platform::takeStartLock(name, dir.path(), 0ms);
  EXPECT_TRUE(lock.ok()) << lock.error().message();
}

// Runs only in the copy the test above starts: takes the lock, then ends the process at once.
TEST(StartLock, DISABLED_TakeAndEnd) {
  const std::string what = testing_spawn::environmentValue(heldVariable);
  if (what.empty()) GTEST_SKIP() << "started by ALockWhoseHolderEndedWithoutLettingGoIsFree";
  const auto bar = what.find('|');
  auto lock = platform::takeStartLock(what.substr(0, bar), what.substr(bar + 1), 0ms);
  ASSERT_TRUE(lock.ok()) << lock.error().message();
  platform::exitProcess(7);
}

}  // namespace
