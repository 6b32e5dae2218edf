// The Windows tray driven through its hidden window, as the shell drives it: the icon's mouse
// messages, TaskbarCreated, the end of the session. The shell itself is a stand-in that records
// what the tray asked of it and answers the menu.
#include "platform/win/tray_win.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/icon.h"
#include "platform/win/win32.h"

namespace platform::win {
namespace {

using namespace std::chrono_literals;

class FakeShell {
 public:
  struct Call {
    DWORD message;
    UINT id;
    bool hasIcon;
    std::wstring tip;
  };
  struct MenuRow {
    std::wstring title;
    bool separator, grayed;
  };

  TrayShell shell() {
    return {
        [this](DWORD message, NOTIFYICONDATAW& data) {
          std::lock_guard lock(mu_);
          calls_.push_back({message, data.uID, (data.uFlags & NIF_ICON) && data.hIcon,
                            (data.uFlags & NIF_TIP) ? data.szTip : L""});
          changed_.notify_all();
          return !(message == NIM_ADD && failAdds_ > 0 && failAdds_-- > 0);
        },
        [this](HMENU menu, HWND) -> UINT {
          std::vector<MenuRow> rows;
          for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
            wchar_t title[64] = {};
            ::GetMenuStringW(menu, i, title, 64, MF_BYPOSITION);
            const UINT state = ::GetMenuState(menu, i, MF_BYPOSITION);
            rows.push_back({title, (state & MF_SEPARATOR) != 0, (state & MF_GRAYED) != 0});
          }
          std::lock_guard lock(mu_);
          menus_.push_back(rows);
          changed_.notify_all();
          return choose_;
        },
    };
  }
  void failNextAdd() {
    std::lock_guard lock(mu_);
    ++failAdds_;
  }
  void choose(UINT command) {
    std::lock_guard lock(mu_);
    choose_ = command;
  }
  // The calls once `done` holds for them.
  template <typename Done>
  std::vector<Call> waitCalls(Done done) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return done(calls_); });
    return calls_;
  }
  std::vector<Call> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<std::vector<MenuRow>> waitMenus(std::size_t n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return menus_.size() >= n; });
    return menus_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
  std::vector<std::vector<MenuRow>> menus_;
  int failAdds_ = 0;
  UINT choose_ = 0;
};

int count(const std::vector<FakeShell::Call>& calls, DWORD message) {
  int n = 0;
  for (const auto& c : calls) n += c.message == message;
  return n;
}

// A tray running its loop on a thread of its own, set up as the companion sets it up.
class TrayWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tray = makeWinTray(shell.shell());
    std::promise<void> ready;
    auto readyDone = ready.get_future();
    loop = std::thread([this, ready = std::move(ready)]() mutable {
      tray->run(
          [&] {
            tray->setIcon(app::iconBytes());
            tray->setTooltip(std::string(200, 'x'));
            status = tray->addRow("Serving 1 file", "");
            tray->disableRow(status);
            tray->addSeparator();
            quit = tray->addRow("Quit", "Stop the companion completely");
            ready.set_value();
          },
          [this] { ++exits; });
    });
    readyDone.wait();
    window = ::FindWindowW(kTrayWindowClass, nullptr);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    tray->end();
    if (loop.joinable()) loop.join();
  }

  FakeShell shell;
  std::unique_ptr<Tray> tray;
  std::thread loop;
  HWND window = nullptr;
  Tray::RowId status = -1, quit = -1;
  std::atomic<int> exits{0};
};

TEST_F(TrayWinTest, AddsTheIconThenGivesItTheImageAndTheTooltip) {
  const auto calls = shell.waitCalls([](const auto& c) {
    return !c.empty() && c.back().message == NIM_MODIFY && c.back().hasIcon &&
           !c.back().tip.empty();
  });
  EXPECT_EQ(calls.front().message, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(calls.front().id, 1u);  // an id, not a GUID: the icon survives a move of the exe
  EXPECT_EQ(calls.back().tip, std::wstring(127, L'x'));
}

TEST_F(TrayWinTest, AButtonReleaseShowsTheRowsAndAChosenRowIsAClick) {
  auto clicked = std::async(std::launch::async, [&] { return tray->waitClick(quit); });
  shell.choose(static_cast<UINT>(quit) + 1);
  // A click reaches only a handler that is waiting: show the menu until one was.
  std::size_t shown = 0;
  for (UINT button : {WM_RBUTTONUP, WM_LBUTTONUP}) {
    ::PostMessageW(window, kTrayIconMessage, 1, button);
    shell.waitMenus(++shown);
  }
  while (clicked.wait_for(10ms) != std::future_status::ready) {
    ::PostMessageW(window, kTrayIconMessage, 1, WM_LBUTTONUP);
    shell.waitMenus(++shown);
  }
  EXPECT_TRUE(clicked.get());
  const auto menu = shell.waitMenus(1).front();
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].title, L"Serving 1 file");
  EXPECT_TRUE(menu[0].grayed);
  EXPECT_TRUE(menu[1].separator);
  EXPECT_EQ(menu[2].title, L"Quit");
  EXPECT_FALSE(menu[2].grayed);
}

TEST_F(TrayWinTest, OtherMouseMessagesShowNothing) {
  for (UINT other : {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONDBLCLK}) {
    ::SendMessageW(window, kTrayIconMessage, 1, other);
  }
  ::SendMessageW(window, kTrayIconMessage, 1, WM_RBUTTONUP);
  EXPECT_EQ(shell.waitMenus(1).size(), 1u);
}

TEST_F(TrayWinTest, TaskbarCreatedAddsTheIconAgain) {
  shell.waitCalls([](const auto& c) { return count(c, NIM_MODIFY) > 0; });
  ::SendMessageW(window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  const auto calls = shell.calls();
  ASSERT_EQ(count(calls, NIM_ADD), 2);
  EXPECT_EQ(calls.back().message, static_cast<DWORD>(NIM_ADD));
  EXPECT_TRUE(calls.back().hasIcon);
  EXPECT_EQ(calls.back().tip, std::wstring(127, L'x'));
}

TEST_F(TrayWinTest, EndingRemovesTheIconOnceAndWakesEveryWaiter) {
  auto waiter = std::async(std::launch::async, [&] { return tray->waitClick(quit); });
  std::thread a([&] { tray->end(); });
  std::thread b([&] { tray->end(); });
  a.join();
  b.join();
  loop.join();
  EXPECT_FALSE(waiter.get());
  EXPECT_FALSE(tray->waitClick(status));
  EXPECT_EQ(count(shell.calls(), NIM_DELETE), 1);
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(::FindWindowW(kTrayWindowClass, nullptr), nullptr);
}

TEST_F(TrayWinTest, TheEndOfTheSessionRemovesTheIconAndRunsTheExitCallback) {
  EXPECT_TRUE(::SendMessageW(window, WM_QUERYENDSESSION, 0, 0));
  ::SendMessageW(window, WM_ENDSESSION, TRUE, 0);
  loop.join();
  EXPECT_EQ(count(shell.calls(), NIM_DELETE), 1);
  EXPECT_EQ(exits, 1);
}

TEST(TrayWin, AFailedAddIsTriedAgainWhenTheTaskbarStarts) {
  FakeShell shell;
  shell.failNextAdd();
  auto tray = makeWinTray(shell.shell());
  std::promise<void> ready;
  std::thread loop([&] { tray->run([&] { ready.set_value(); }, [] {}); });
  ready.get_future().wait();
  const HWND window = ::FindWindowW(kTrayWindowClass, nullptr);
  ASSERT_NE(window, nullptr);
  ::SendMessageW(window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  tray->end();
  loop.join();
  const auto calls = shell.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].message, static_cast<DWORD>(NIM_ADD));  // failed
  EXPECT_EQ(calls[1].message, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(calls[2].message, static_cast<DWORD>(NIM_DELETE));
}

}  // namespace
}  // namespace platform::win
