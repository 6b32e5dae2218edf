/*
 * Checks when a job is accepted, refused and waited for, with promises instead of sleeps: one
 * reports that the job is running, another holds it there. Locals used by accepted jobs are
 * declared before the worker, because its destructor still waits for a job that uses them.
 */
#include "base/single_worker.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace base {
namespace {

TEST(SingleWorker, RunsEachJobOnItsOneThreadAndRefusesJobsWhileOneRuns) {
  std::vector<std::thread::id> ran;  // written by the worker, read once it is idle
  std::promise<void> started, release;
  SingleWorker worker;
  ASSERT_TRUE(worker.offer([&] {
    ran.push_back(std::this_thread::get_id());
    started.set_value();
    release.get_future().wait();
  }));
  started.get_future().wait();
  bool refusedRan = false;
  EXPECT_FALSE(worker.offer([&] { refusedRan = true; }));
  release.set_value();
  worker.waitIdle();
  // Taken again once the job has returned.
  ASSERT_TRUE(worker.offer([&] { ran.push_back(std::this_thread::get_id()); }));
  worker.waitIdle();
  EXPECT_FALSE(refusedRan);
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0], ran[1]);
  EXPECT_NE(ran[0], std::this_thread::get_id());
}

TEST(SingleWorker, TheEndWaitsForTheJobThatRuns) {
  std::promise<void> started, release;
  bool done = false;
  std::thread releaser;
  {
    SingleWorker worker;
    ASSERT_TRUE(worker.offer([&] {
      started.set_value();
      release.get_future().wait();
      done = true;
    }));
    started.get_future().wait();
    // Released from another thread, so the destructor may already be waiting by then; the test
    // must pass in either order.
    releaser = std::thread([&] { release.set_value(); });
  }
  // The join in the destructor puts the job's write before this read, so a plain bool will do.
  EXPECT_TRUE(done);
  releaser.join();
}

// The worker may find the job and the stop at the same time, and the job must win.
TEST(SingleWorker, AJobOfferedJustBeforeTheEndStillRuns) {
  bool ran = false;
  {
    SingleWorker worker;
    ASSERT_TRUE(worker.offer([&] { ran = true; }));
  }
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace base
