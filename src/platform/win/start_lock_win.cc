#include <windows.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>

#include "platform/start_lock.h"
#include "platform/win/process_user.h"
#include "platform/win/win32.h"

namespace platform {
namespace {

// A mutex belongs to the thread that took it and only that thread may release it, while the
// lock is released wherever the start ends up binding the port (the tray's ready task). So one
// thread of the lock's own takes the mutex, holds it, and releases it when told.
class WinStartLock final : public StartLock {
 public:
  // Runs on the holder thread: the result of the wait, then (when taken) the hold until release.
  static base::Result<std::unique_ptr<StartLock>> take(std::wstring name, DWORD limitMs) {
    auto lock = std::unique_ptr<WinStartLock>(new WinStartLock);
    win::UniqueHandle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!release.valid()) return win::lastError();
    std::promise<base::Status> taken;
    auto answer = taken.get_future();
    lock->holder_ = std::thread([&taken, name = std::move(name), limitMs, release = release.get()] {
      const win::UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, name.c_str()));
      if (!mutex.valid()) return taken.set_value(win::lastError());
      // An abandoned mutex was held by a start that ended without letting go: it is free now.
      const DWORD waited = ::WaitForSingleObject(mutex.get(), limitMs);
      if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        return taken.set_value(waited == WAIT_TIMEOUT ? base::Error("timed out")
                                                      : win::lastError());
      }
      taken.set_value({});
      ::WaitForSingleObject(release, INFINITE);
      ::ReleaseMutex(mutex.get());
    });
    const base::Status status = answer.get();
    if (!status.ok()) {
      lock->holder_.join();
      return status.error();
    }
    lock->release_ = std::move(release);
    return std::unique_ptr<StartLock>(std::move(lock));
  }

  ~WinStartLock() override {
    if (!holder_.joinable()) return;
    ::SetEvent(release_.get());
    holder_.join();
  }

 private:
  WinStartLock() = default;
  win::UniqueHandle release_;
  std::thread holder_;
};

}  // namespace

base::Result<std::unique_ptr<StartLock>> takeStartLock(std::string_view name, std::string_view,
                                                       std::chrono::milliseconds limit) {
  // "Local\" is the session's namespace; the SID keeps another account in the same session
  // (run as another user) from waiting on, or holding up, this one's starts.
  const auto sid = win::currentUserSid();
  if (!sid) return base::Error("the user's SID is not known");
  const auto ms = static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(
      limit.count(), static_cast<std::chrono::milliseconds::rep>(INFINITE - 1)));
  return WinStartLock::take(L"Local\\" + win::toWide(name) + L"-" + *sid, ms);
}

}  // namespace platform
