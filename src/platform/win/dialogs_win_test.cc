// The real message boxes and picker, found on screen and answered by the test as a user would.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/defaults.h"
#include "platform/win/win32.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// The dialog titled `title`, once it is on screen.
HWND waitForDialog(const wchar_t* title) {
  HWND dialog = nullptr;
  while (!(dialog = ::FindWindowW(L"#32770", title))) std::this_thread::sleep_for(10ms);
  return dialog;
}

TEST(DialogsWin, AMessageBoxShowsItsTextAndIsDismissed) {
  auto dialogs = makeDialogs();
  auto shown = std::async(std::launch::async, [&] {
    dialogs->info("Quenlark Companion test box", "Line one\n\n\"Line\" two");
  });
  const HWND box = waitForDialog(L"Quenlark Companion test box");
  wchar_t text[256] = {};
  ::GetDlgItemTextW(box, 0xFFFF, text, 256);  // the box's text control
  EXPECT_STREQ(text, L"Line one\n\n\"Line\" two");
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  shown.get();
}

TEST(DialogsWin, ThePickerTellsACancelFromAChoice) {
  auto dialogs = makeDialogs();
  auto pick = [&] {
    return std::async(std::launch::async, [&] {
      return dialogs->pickFile("Add a file for PLIX test", "Files PLIX can open", "*.pdf;*.txt;");
    });
  };
  auto cancelled = pick();
  ::PostMessageW(waitForDialog(L"Add a file for PLIX test"), WM_COMMAND, IDCANCEL, 0);
  const auto none = cancelled.get();
  ASSERT_FALSE(none);
  EXPECT_TRUE(wasCancelled(none.error()));

  wchar_t temp[MAX_PATH];
  ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring file = std::wstring(temp) + L"quenlark picker test.txt";
  std::ofstream(std::filesystem::path(file)) << "x";
  wchar_t before[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, before);
  auto chosen = pick();
  const HWND dialog = waitForDialog(L"Add a file for PLIX test");
  ::SetDlgItemTextW(dialog, 0x47C, file.c_str());  // the file name box (cmb13)
  ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  const auto path = chosen.get();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(win::toWide(*path), file);
  wchar_t after[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, after);
  EXPECT_STREQ(before, after);  // the dialog left the working directory alone
  ::DeleteFileW(file.c_str());
}

std::wstring workingDirectory() {
  wchar_t dir[MAX_PATH];
  return std::wstring(dir, ::GetCurrentDirectoryW(MAX_PATH, dir));
}

// The dialog moves the working directory while it is open, as Windows' own does when the user
// browses to another folder; whether the user chooses or cancels, it is back when the picker
// returns.
TEST(DialogsWin, ThePickerPutsTheWorkingDirectoryBack) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring file = std::wstring(temp) + L"quenlark picker folder test.txt";
  std::ofstream(std::filesystem::path(file)) << "x";
  const std::wstring before = workingDirectory();
  ASSERT_NE(before, std::wstring(temp)) << "the test needs to move somewhere else";
  auto dialogs = makeDialogs();
  for (const bool choose : {false, true}) {
    SCOPED_TRACE(choose);
    auto picked = std::async(std::launch::async, [&] {
      return dialogs->pickFile("Add a file for PLIX folder test", "Files PLIX can open", "*.txt;");
    });
    const HWND dialog = waitForDialog(L"Add a file for PLIX folder test");
    ASSERT_TRUE(::SetCurrentDirectoryW(temp));
    if (choose) ::SetDlgItemTextW(dialog, 0x47C, file.c_str());
    ::PostMessageW(dialog, WM_COMMAND, choose ? IDOK : IDCANCEL, 0);
    EXPECT_EQ(picked.get().ok(), choose);
    EXPECT_EQ(workingDirectory(), before);
    ::SetCurrentDirectoryW(before.c_str());
  }
  ::DeleteFileW(file.c_str());
}

}  // namespace
}  // namespace platform
