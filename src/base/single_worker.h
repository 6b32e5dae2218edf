// One thread that runs one job at a time and keeps no queue: a job offered while another is
// running is refused, not kept for later. Made for work started by the user (a click), which
// must not pile up behind a slow one. The thread starts with the first job: a program that
// makes workers at start and is never clicked pays nothing for them.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace base {

class SingleWorker {
 public:
  SingleWorker();
  // Waits for the job that is running, then ends the thread.
  ~SingleWorker();
  SingleWorker(const SingleWorker&) = delete;
  SingleWorker& operator=(const SingleWorker&) = delete;

  // Hands `job` to the thread and returns at once; false, and `job` dropped, while another job
  // has not returned yet, or when the thread cannot be started.
  bool offer(std::function<void()> job);
  // Returns once no job is running.
  void waitIdle();

 private:
  void loop();

  std::mutex mu_;
  std::condition_variable changed_;
  std::function<void()> job_;  // offered, not taken by the thread yet
  bool busy_ = false;          // from the offer until the job has returned
  bool stopping_ = false;
  std::thread thread_;  // started by the first offer, under mu_
};

}  // namespace base
