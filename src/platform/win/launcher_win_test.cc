// The launcher starts the system's own rundll32.exe, never one planted in the working directory.
#include "platform/win/launcher_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/win/win32.h"

namespace platform::win {
namespace {

bool exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring systemRundll32() {
  wchar_t dir[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  return std::wstring(dir, n) + L"\\rundll32.exe";
}

std::wstring lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(::towlower(c));
  return s;
}

// A folder of its own, made the working directory, holding a program named rundll32.exe.
class PlantedRundll32 : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(static_cast<DWORD>(std::size(temp)), temp);
    ASSERT_GT(n, 0u);
    dir_ = std::wstring(temp, n) + L"quenlark-planted-" + std::to_wstring(::GetCurrentProcessId());
    ASSERT_TRUE(::CreateDirectoryW(dir_.c_str(), nullptr));
    planted_ = dir_ + L"\\rundll32.exe";
    ASSERT_TRUE(::CopyFileW(toWide(PLANTED_PROGRAM).c_str(), planted_.c_str(), TRUE));
    savedDir_.resize(::GetCurrentDirectoryW(0, nullptr));
    savedDir_.resize(
        ::GetCurrentDirectoryW(static_cast<DWORD>(savedDir_.size()), savedDir_.data()));
    ASSERT_TRUE(::SetCurrentDirectoryW(dir_.c_str()));
  }
  void TearDown() override {
    ::SetCurrentDirectoryW(savedDir_.c_str());
    ::DeleteFileW(planted_.c_str());
    ::DeleteFileW((planted_ + L".ran").c_str());
    ::RemoveDirectoryW(dir_.c_str());
  }

  std::wstring dir_, planted_, savedDir_;
};

TEST_F(PlantedRundll32, TheHandlerIsTheSystemsOwn) {
  // A file that does not exist: the real handler finds nothing to open and ends.
  auto handler = startFileProtocolHandler("C:\\quenlark-no-such-folder\\none.quenlark-none");
  ASSERT_TRUE(handler.ok()) << handler.error().message();
  std::wstring image(32768, L'\0');
  DWORD size = static_cast<DWORD>(image.size());
  ASSERT_TRUE(::QueryFullProcessImageNameW(handler->get(), 0, image.data(), &size));
  image.resize(size);
  ASSERT_EQ(::WaitForSingleObject(handler->get(), INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(lower(image), lower(systemRundll32()));
  EXPECT_FALSE(exists(planted_ + L".ran")) << "the planted rundll32.exe ran";
}

// The handler may take the foreground from its first step: the right is passed to its own
// process id while it is made but not yet running.
TEST(FileProtocolHandler, GetsTheForegroundRightBeforeItRuns) {
  std::vector<std::uint32_t> allowed;
  DWORD exitBeforeRun = 0;
  auto handler = startFileProtocolHandler(
      "C:\\quenlark-no-such-folder\\none.quenlark-none", [&](std::uint32_t processId) {
        allowed.push_back(processId);
        const UniqueHandle child(
            ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
        if (child.valid()) ::GetExitCodeProcess(child.get(), &exitBeforeRun);
      });
  ASSERT_TRUE(handler.ok()) << handler.error().message();
  EXPECT_EQ(allowed,
            std::vector<std::uint32_t>{static_cast<std::uint32_t>(::GetProcessId(handler->get()))});
  EXPECT_EQ(exitBeforeRun, STILL_ACTIVE);
  ASSERT_EQ(::WaitForSingleObject(handler->get(), INFINITE), WAIT_OBJECT_0);  // it did run
}

}  // namespace
}  // namespace platform::win
