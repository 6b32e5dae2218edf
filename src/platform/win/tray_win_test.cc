// The Windows tray driven through its hidden window, as the shell drives it: the icon's mouse
// and keyboard events, the rows' handlers, TaskbarCreated, a change of scale, the end of the
// session, a close from outside. The shell itself is a stand-in that records what the tray asked of
// it, holds the icon or not as a real one would, answers the menu and says how large a small icon
// is.
#include "platform/win/tray_win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <initializer_list>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app/icon.h"
#include "platform/win/win32.h"

namespace platform::win {
namespace {

// The width of `icon`'s image in pixels.
int iconWidth(HICON icon) {
  ICONINFO info{};
  if (!::GetIconInfo(icon, &info)) return 0;
  BITMAP bitmap{};
  ::GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  if (info.hbmColor) ::DeleteObject(info.hbmColor);
  if (info.hbmMask) ::DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

class FakeShell {
 public:
  // How the shell takes an add: as it should; not at all, its taskbar not being there until it
  // (re)starts; or reporting a failure though it took the icon, as a call that timed out does.
  enum class Add { Ok, Fails, FailsButPresent };
  struct Call {
    DWORD message;
    UINT id;
    bool hasIcon;
    int iconSize;  // 0 without an icon
    bool showTip;
    std::wstring tip;
    UINT version;
    bool answer;  // what the shell returned
  };
  struct MenuRow {
    std::wstring title;
    bool separator, grayed;
  };
  struct Menu {
    std::vector<MenuRow> rows;
    POINT at;
  };

  explicit FakeShell(Add add = Add::Ok, bool takesVersion4 = true)
      : add_(add), takesVersion4_(takesVersion4), taskbar_(add != Add::Fails) {}

  TrayShell shell() {
    return {
        [this](DWORD message, NOTIFYICONDATAW& data) {
          std::lock_guard lock(mu_);
          const bool icon = (data.uFlags & NIF_ICON) && data.hIcon;
          const bool answer = answerLocked(message);
          calls_.push_back({message, data.uID, icon, icon ? iconWidth(data.hIcon) : 0,
                            (data.uFlags & NIF_SHOWTIP) != 0,
                            (data.uFlags & NIF_TIP) ? data.szTip : L"",
                            message == NIM_SETVERSION ? data.uVersion : 0, answer});
          changed_.notify_all();
          return answer;
        },
        [this](HMENU menu, HWND, POINT at) -> UINT {
          Menu shown{{}, at};
          for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
            wchar_t title[64] = {};
            ::GetMenuStringW(menu, i, title, 64, MF_BYPOSITION);
            const UINT state = ::GetMenuState(menu, i, MF_BYPOSITION);
            shown.rows.push_back({title, (state & MF_SEPARATOR) != 0, (state & MF_GRAYED) != 0});
          }
          std::function<void()> whileOpen;
          UINT chosen;
          {
            std::lock_guard lock(mu_);
            menus_.push_back(shown);
            changed_.notify_all();
            whileOpen = whileMenuOpen_;
            chosen = choose_;
          }
          if (whileOpen) whileOpen();
          return chosen;
        },
        [this](HWND) { return smallIconSize_.load(); },
    };
  }
  // Explorer started again: a taskbar that holds no icons.
  void restartTaskbar() {
    std::lock_guard lock(mu_);
    taskbar_ = true;
    holds_ = false;
  }
  bool holds() {
    std::lock_guard lock(mu_);
    return holds_;
  }
  void setSmallIconSize(int pixels) { smallIconSize_ = pixels; }
  void choose(UINT command) {
    std::lock_guard lock(mu_);
    choose_ = command;
  }
  // Runs `step` while each menu is open, before the row is chosen.
  void whileMenuOpen(std::function<void()> step) {
    std::lock_guard lock(mu_);
    whileMenuOpen_ = std::move(step);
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
  std::vector<Menu> waitMenus(std::size_t n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return menus_.size() >= n; });
    return menus_;
  }
  std::vector<Menu> menus() {
    std::lock_guard lock(mu_);
    return menus_;
  }

 private:
  bool answerLocked(DWORD message) {
    switch (message) {
      case NIM_ADD:
        if (!taskbar_ || holds_) return false;
        holds_ = true;
        return add_ != Add::FailsButPresent;
      case NIM_SETVERSION:
        return holds_ && takesVersion4_;
      case NIM_DELETE:
        return std::exchange(holds_, false);
      default:  // NIM_MODIFY, NIM_SETFOCUS
        return holds_;
    }
  }

  const Add add_;
  const bool takesVersion4_;
  std::atomic<int> smallIconSize_{16};
  std::mutex mu_;
  std::condition_variable changed_;
  bool taskbar_;
  bool holds_ = false;
  std::vector<Call> calls_;
  std::vector<Menu> menus_;
  UINT choose_ = 0;
  std::function<void()> whileMenuOpen_;
};

int count(const std::vector<FakeShell::Call>& calls, DWORD message) {
  int n = 0;
  for (const auto& c : calls) n += c.message == message;
  return n;
}

// What a shell that took version 4 sends for `event` on the icon, with the anchor at `at`.
void sendIconEvent(HWND window, UINT event, POINT at = {}) {
  ::SendMessageW(window, kTrayIconMessage, MAKEWPARAM(at.x, at.y), MAKELPARAM(event, 1));
}
void postIconEvent(HWND window, UINT event, POINT at = {}) {
  ::PostMessageW(window, kTrayIconMessage, MAKEWPARAM(at.x, at.y), MAKELPARAM(event, 1));
}

// A tray running its loop on a thread of its own with the companion's rows, whose handlers count
// their clicks. The image and the tooltip are set from the ready callback, as the companion sets
// them, or before the loop starts, so that the icon is shown (or not) by the time the ready
// callback runs.
class TrayLoop {
 public:
  explicit TrayLoop(FakeShell& shell, bool modelFirst = false) : tray(makeWinTray(shell.shell())) {
    if (modelFirst) setModel();
    std::promise<void> ready;
    auto readyDone = ready.get_future();
    loop = std::thread([this, modelFirst, ready = std::move(ready)]() mutable {
      loopThread = std::this_thread::get_id();
      tray->run(
          [&] {
            if (!modelFirst) setModel();
            // Disabled: the handler never runs.
            status = tray->addRow("Serving 1 file", "", [this] { clicked(statusClicks); });
            tray->disableRow(status);
            tray->addSeparator();
            quit = tray->addRow("Quit", "Stop the companion completely", [this] {
              clicked(quitClicks);
              if (whileQuitClicked) whileQuitClicked();
            });
            ready.set_value();
          },
          [this] {
            ++exits;
            exited.set_value();
          });
    });
    readyDone.wait();
    window = ::FindWindowW(kTrayWindowClass, nullptr);
  }
  ~TrayLoop() {
    tray->end();
    join();
  }
  void join() {
    if (loop.joinable()) loop.join();
  }

  // Once Quit's handler has run `n` times.
  void waitQuitClicks(int n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return quitClicks >= n; });
  }
  int clicks(const int& counter) {
    std::lock_guard lock(mu_);
    return counter;
  }
  // Whether every handler ran on the loop's thread.
  bool handlersOnLoop() {
    std::lock_guard lock(mu_);
    return handlersOnLoop_;
  }

  std::unique_ptr<Tray> tray;
  std::thread loop;
  std::thread::id loopThread;  // written before the loop starts, on its thread
  HWND window = nullptr;
  Tray::RowId status = -1, quit = -1;
  std::atomic<int> exits{0};
  std::promise<void> exited;
  // Run by Quit's handler after counting; set before the menu is shown.
  std::function<void()> whileQuitClicked;
  int statusClicks = 0, quitClicks = 0;  // read through clicks()

 private:
  void setModel() {
    tray->setIcon(app::iconBytes());
    tray->setTooltip(std::string(200, 'x'));
  }
  void clicked(int& counter) {
    std::lock_guard lock(mu_);
    ++counter;
    handlersOnLoop_ = handlersOnLoop_ && std::this_thread::get_id() == loopThread;
    changed_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable changed_;
  bool handlersOnLoop_ = true;
};

class TrayWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(t.window, nullptr);
    // From here on the shell holds the icon and speaks version 4 to it.
    shell.waitCalls([](const auto& c) { return count(c, NIM_SETVERSION) > 0; });
  }

  FakeShell shell;
  TrayLoop t{shell};
};

TEST_F(TrayWinTest, TheFirstAddCarriesTheImageAndTheTooltipThenAsksForVersion4) {
  const auto calls = shell.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].message, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(calls[0].id, 1u);  // an id, not a GUID: the icon survives a move of the exe
  EXPECT_TRUE(calls[0].hasIcon);
  EXPECT_EQ(calls[0].tip, std::wstring(127, L'x'));
  EXPECT_TRUE(calls[0].showTip);  // version 4 hides the tooltip otherwise
  EXPECT_EQ(calls[1].message, static_cast<DWORD>(NIM_SETVERSION));
  EXPECT_EQ(calls[1].version, static_cast<UINT>(NOTIFYICON_VERSION_4));
}

TEST_F(TrayWinTest, AButtonReleaseShowsTheRowsAndAChosenRowRunsItsHandlerOnTheLoop) {
  shell.choose(static_cast<UINT>(t.quit) + 1);
  // What the shell sends for a release of each button.
  for (UINT button : {WM_RBUTTONUP, WM_LBUTTONUP}) {
    postIconEvent(t.window, button);
    postIconEvent(t.window, button == WM_RBUTTONUP ? WM_CONTEXTMENU : NIN_SELECT);
  }
  t.waitQuitClicks(2);
  // A disabled row runs nothing, though a menu that is not the system's could answer it.
  shell.choose(static_cast<UINT>(t.status) + 1);
  sendIconEvent(t.window, NIN_SELECT);
  EXPECT_EQ(shell.menus().size(), 3u);
  EXPECT_EQ(t.clicks(t.quitClicks), 2);
  EXPECT_EQ(t.clicks(t.statusClicks), 0);
  EXPECT_TRUE(t.handlersOnLoop());
  const auto menu = shell.waitMenus(1).front().rows;
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].title, L"Serving 1 file");
  EXPECT_TRUE(menu[0].grayed);
  EXPECT_TRUE(menu[1].separator);
  EXPECT_EQ(menu[2].title, L"Quit");
  EXPECT_FALSE(menu[2].grayed);
}

TEST_F(TrayWinTest, OtherMouseMessagesShowNothing) {
  // Under version 4 the releases themselves are followed by the messages that open the menu.
  for (UINT other : {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONDBLCLK, WM_LBUTTONUP,
                     WM_RBUTTONUP}) {
    sendIconEvent(t.window, other);
  }
  sendIconEvent(t.window, WM_CONTEXTMENU);
  EXPECT_EQ(shell.menus().size(), 1u);
}

TEST_F(TrayWinTest, TheMenuOpensAtTheShellsAnchorAndACancelledKeyboardMenuGivesFocusBack) {
  struct Case {
    const char* how;
    std::vector<UINT> events;
    bool choose;
    bool focusBack;
  };
  const Case cases[] = {
      {"Enter or Space, Escape", {NIN_KEYSELECT}, false, true},
      {"Enter or Space, a row", {NIN_KEYSELECT}, true, false},
      {"Shift+F10 or the menu key, Escape", {WM_CONTEXTMENU}, false, true},
      {"left click, click elsewhere", {WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT}, false, false},
      {"right click, click elsewhere",
       {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU},
       false,
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    shell.choose(c.choose ? static_cast<UINT>(t.quit) + 1 : 0);
    const std::size_t menusBefore = shell.menus().size();
    const int focusBefore = count(shell.calls(), NIM_SETFOCUS);
    // Left of the primary monitor: anchors can be negative.
    const POINT at{-300 + n, 700 + n};
    ++n;
    for (UINT event : c.events) sendIconEvent(t.window, event, at);
    const auto menus = shell.menus();
    ASSERT_EQ(menus.size(), menusBefore + 1);
    EXPECT_EQ(menus.back().at.x, at.x);
    EXPECT_EQ(menus.back().at.y, at.y);
    EXPECT_EQ(menus.back().rows.size(), 3u);
    const auto calls = shell.calls();
    EXPECT_EQ(count(calls, NIM_SETFOCUS) - focusBefore, c.focusBack ? 1 : 0);
    if (c.focusBack) {
      EXPECT_EQ(calls.back().message, static_cast<DWORD>(NIM_SETFOCUS));
      EXPECT_EQ(calls.back().id, 1u);
    }
  }
}

TEST_F(TrayWinTest, TaskbarCreatedAddsTheIconAgain) {
  shell.restartTaskbar();
  ::SendMessageW(t.window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  const auto calls = shell.calls();
  ASSERT_EQ(count(calls, NIM_ADD), 2);
  ASSERT_GE(calls.size(), 2u);
  const auto& add = calls[calls.size() - 2];
  EXPECT_EQ(add.message, static_cast<DWORD>(NIM_ADD));
  EXPECT_TRUE(add.hasIcon);
  EXPECT_EQ(add.tip, std::wstring(127, L'x'));
  EXPECT_EQ(calls.back().message, static_cast<DWORD>(NIM_SETVERSION));
  EXPECT_TRUE(shell.holds());
}

TEST_F(TrayWinTest, EndingFromSeveralThreadsRemovesTheIconOnce) {
  std::thread a([&] { t.tray->end(); });
  std::thread b([&] { t.tray->end(); });
  a.join();
  b.join();
  t.join();
  EXPECT_EQ(count(shell.calls(), NIM_DELETE), 1);
  EXPECT_EQ(t.exits, 1);
  EXPECT_EQ(::FindWindowW(kTrayWindowClass, nullptr), nullptr);
}

// The row is chosen after the end, in a menu that was open when it came.
TEST_F(TrayWinTest, ARowChosenOnceTheTrayHasEndedRunsNothing) {
  shell.choose(static_cast<UINT>(t.quit) + 1);
  shell.whileMenuOpen([&] { std::thread([&] { t.tray->end(); }).join(); });
  sendIconEvent(t.window, NIN_SELECT);
  t.join();
  EXPECT_EQ(shell.menus().size(), 1u);
  EXPECT_EQ(t.clicks(t.quitClicks), 0);
  EXPECT_EQ(t.exits, 1);
}

TEST_F(TrayWinTest, EndFromAnotherThreadWaitsForTheHandlerThatRuns) {
  std::promise<void> entered, release;
  std::atomic<bool> handlerDone{false};
  t.whileQuitClicked = [&] {
    entered.set_value();
    release.get_future().wait();
    handlerDone = true;
  };
  shell.choose(static_cast<UINT>(t.quit) + 1);
  postIconEvent(t.window, NIN_SELECT);
  entered.get_future().wait();
  bool doneWhenEnded = false;
  std::thread ender([&] {
    t.tray->end();
    doneWhenEnded = handlerDone;
  });
  t.exited.get_future().wait();  // end() has begun
  release.set_value();
  ender.join();
  t.join();
  EXPECT_TRUE(doneWhenEnded);
}

TEST_F(TrayWinTest, AHandlerMayEndTheTray) {
  t.whileQuitClicked = [&] { t.tray->end(); };
  shell.choose(static_cast<UINT>(t.quit) + 1);
  sendIconEvent(t.window, NIN_SELECT);
  t.join();
  EXPECT_EQ(t.clicks(t.quitClicks), 1);
  EXPECT_EQ(t.exits, 1);
  EXPECT_EQ(count(shell.calls(), NIM_DELETE), 1);
}

TEST_F(TrayWinTest, TheEndOfTheSessionRemovesTheIconAndRunsTheExitCallback) {
  EXPECT_TRUE(::SendMessageW(t.window, WM_QUERYENDSESSION, 0, 0));
  ::SendMessageW(t.window, WM_ENDSESSION, TRUE, 0);
  t.join();
  EXPECT_EQ(count(shell.calls(), NIM_DELETE), 1);
  EXPECT_EQ(t.exits, 1);
}

TEST(TrayWin, AShellWithoutVersion4OpensTheMenuOnAButtonReleaseAtThePointer) {
  FakeShell shell(FakeShell::Add::Ok, false);
  TrayLoop t(shell, true);
  ASSERT_NE(t.window, nullptr);
  // Such a shell names the mouse message in lParam and the icon in wParam.
  for (UINT other : std::initializer_list<UINT>{WM_LBUTTONDOWN, WM_MOUSEMOVE, NIN_SELECT,
                                                NIN_KEYSELECT, WM_CONTEXTMENU}) {
    ::SendMessageW(t.window, kTrayIconMessage, 1, other);
  }
  EXPECT_EQ(shell.menus().size(), 0u);
  POINT pointer{};
  ::GetCursorPos(&pointer);
  ::SendMessageW(t.window, kTrayIconMessage, 1, WM_RBUTTONUP);
  ::SendMessageW(t.window, kTrayIconMessage, 1, WM_LBUTTONUP);
  const auto menus = shell.menus();
  ASSERT_EQ(menus.size(), 2u);
  EXPECT_EQ(menus[0].at.x, pointer.x);
  EXPECT_EQ(menus[0].at.y, pointer.y);
}

TEST(TrayWin, AFailedAddIsTriedAgainWhenTheTaskbarStarts) {
  FakeShell shell(FakeShell::Add::Fails);
  {
    TrayLoop t(shell, true);
    ASSERT_NE(t.window, nullptr);
    shell.restartTaskbar();
    ::SendMessageW(t.window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  }
  const auto calls = shell.calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].message, static_cast<DWORD>(NIM_ADD));     // failed
  EXPECT_EQ(calls[1].message, static_cast<DWORD>(NIM_MODIFY));  // failed: not there either
  EXPECT_EQ(calls[2].message, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(calls[3].message, static_cast<DWORD>(NIM_SETVERSION));
  EXPECT_EQ(calls[4].message, static_cast<DWORD>(NIM_DELETE));
}

// The icon's whole life, for each way the shell may take the first add and each thing that may
// happen to a running tray.
enum class Event { TaskbarCreated, DpiChange, Close, EndSession, End };

class TrayWinLife : public ::testing::TestWithParam<std::tuple<FakeShell::Add, Event>> {};

TEST_P(TrayWinLife, TheShellHoldsOneSharpIconWhileTheTrayRunsAndNoneAfter) {
  const auto [add, event] = GetParam();
  FakeShell shell(add);
  std::size_t before;  // the calls made before the event
  bool held;
  {
    TrayLoop t(shell, true);
    ASSERT_NE(t.window, nullptr);
    before = shell.calls().size();
    if (event == Event::TaskbarCreated) {
      shell.restartTaskbar();
      ::SendMessageW(t.window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    } else if (event == Event::DpiChange) {
      // From 100 % to 200 %.
      shell.setSmallIconSize(32);
      RECT suggested{0, 0, 0, 0};
      ::SendMessageW(t.window, WM_DPICHANGED, MAKEWPARAM(192, 192),
                     reinterpret_cast<LPARAM>(&suggested));
    }
    // A shell that did not take the add holds the icon once it has started again.
    held = shell.holds();
    EXPECT_EQ(held, add != FakeShell::Add::Fails || event == Event::TaskbarCreated);
    if (event == Event::Close) {
      // What taskkill sends without /f.
      ::PostMessageW(t.window, WM_CLOSE, 0, 0);
    } else if (event == Event::EndSession) {
      EXPECT_TRUE(::SendMessageW(t.window, WM_QUERYENDSESSION, 0, 0));
      ::SendMessageW(t.window, WM_ENDSESSION, TRUE, 0);
    } else {
      t.tray->end();
    }
    t.join();
    EXPECT_EQ(t.exits, 1);
    EXPECT_EQ(::FindWindowW(kTrayWindowClass, nullptr), nullptr);
  }
  const auto calls = shell.calls();
  EXPECT_EQ(count(calls, NIM_DELETE), held ? 1 : 0);
  EXPECT_FALSE(shell.holds());  // no ghost icon
  bool resized = false;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    const auto& c = calls[i];
    if (c.message == NIM_ADD) {
      EXPECT_TRUE(c.hasIcon);
      EXPECT_EQ(c.tip, std::wstring(127, L'x'));
    }
    if (c.message == NIM_MODIFY) {
      EXPECT_TRUE(c.hasIcon);
    }
    if (c.hasIcon) {
      const bool after = event == Event::DpiChange && i >= before;
      EXPECT_EQ(c.iconSize, after ? 32 : 16);
      resized = resized || after;
    }
    // The icon counts as shown when the shell took the add, or the update tried after it.
    const bool shown = (c.message == NIM_ADD && c.answer) ||
                       (c.message == NIM_MODIFY && c.answer && i > 0 &&
                        calls[i - 1].message == NIM_ADD && !calls[i - 1].answer);
    if (shown) {
      ASSERT_LT(i + 1, calls.size());
      EXPECT_EQ(calls[i + 1].message, static_cast<DWORD>(NIM_SETVERSION));
      EXPECT_EQ(calls[i + 1].version, static_cast<UINT>(NOTIFYICON_VERSION_4));
    }
  }
  // The new size reached the shell, as an update or as another try at the add.
  if (event == Event::DpiChange) {
    EXPECT_TRUE(resized);
  }
}

constexpr const char* kAddNames[] = {"AddOk", "AddFails", "AddFailsButPresent"};
constexpr const char* kEventNames[] = {"TaskbarCreated", "DpiChange", "Close", "EndSession", "End"};

// For the failure messages, which otherwise print the parameters as bytes.
void PrintTo(FakeShell::Add add, std::ostream* out) {
  *out << kAddNames[static_cast<int>(add)];
}
void PrintTo(Event event, std::ostream* out) {
  *out << kEventNames[static_cast<int>(event)];
}

std::string lifeName(const ::testing::TestParamInfo<TrayWinLife::ParamType>& info) {
  return std::string(kAddNames[static_cast<int>(std::get<0>(info.param))]) +
         kEventNames[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    AddsAndEvents, TrayWinLife,
    ::testing::Combine(::testing::Values(FakeShell::Add::Ok, FakeShell::Add::Fails,
                                         FakeShell::Add::FailsButPresent),
                       ::testing::Values(Event::TaskbarCreated, Event::DpiChange, Event::Close,
                                         Event::EndSession, Event::End)),
    lifeName);

}  // namespace
}  // namespace platform::win
