/*
 * Exercises the platform layer's system calls against the real machine: its file system,
 * environment, time zone and registry. Tests that touch the disk share a fixture that names a
 * scratch folder and clears it afterwards; they create the folder themselves through
 * createDirectories. The others compare results with the Win32 API, the C runtime or fixed
 * strings, and one changes this process's environment while it runs.
 */
#include <windows.h>

#include <ctime>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/system.h"
#include "platform/win/win32.h"

namespace platform {
namespace {

std::string workingDirectory() {
  wchar_t buf[MAX_PATH * 4];
  const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(std::size(buf)), buf);
  return win::toUtf8({buf, n});
}

// A fresh folder under the user's temporary folder, removed with its contents afterwards.
class ScratchDir : public ::testing::Test {
 protected:
  // Only the name is made here, not the folder. The process id keeps two test runs at the same
  // time out of each other's files.
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(static_cast<DWORD>(std::size(temp)), temp);
    ASSERT_GT(n, 0u);
    root_ = joinPath(win::toUtf8({temp, n}),
                     "quenlark-test-" + std::to_string(::GetCurrentProcessId()));
  }
  // RemoveDirectoryW takes only empty folders, so files go before folders and inner folders before
  // outer ones. Results are ignored because not every test makes all of these; a test that creates
  // a new name must add it here.
  void TearDown() override {
    const std::wstring root = win::toWide(root_);
    // SHFileOperation would do this in one call, but pulls the shell in for a test.
    ::DeleteFileW((root + L"\\a\\log.txt").c_str());
    ::DeleteFileW((root + L"\\file").c_str());
    ::RemoveDirectoryW((root + L"\\a\\b").c_str());
    ::RemoveDirectoryW((root + L"\\a").c_str());
    ::RemoveDirectoryW(root.c_str());
  }
  std::string root_;
};

// The paths need not exist, as GetFullPathNameW works on the text alone. An empty path is resolved
// as ".".
TEST(SystemWin, AbsolutePathResolvesAgainstWorkingDirectoryAndCleans) {
  const std::string cwd = workingDirectory();
  const struct {
    const char* in;
    std::string want;
  } cases[] = {
      {"", cwd},
      {".", cwd},
      {"docs\\..\\a.txt", joinPath(cwd, "a.txt")},
      {"docs/./b/../a.txt", joinPath(cwd, "docs\\a.txt")},
      {"C:\\x\\..\\y\\.\\z.txt", "C:\\y\\z.txt"},
  };
  for (const auto& c : cases) {
    auto got = absolutePath(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(SystemWin, JoinPathUsesBackslash) {
  EXPECT_EQ(joinPath("C:\\Users\\a", "log.txt"), "C:\\Users\\a\\log.txt");
  EXPECT_EQ(joinPath("C:\\", "log.txt"), "C:\\log.txt");
  EXPECT_EQ(joinPath("C:/x/", "log.txt"), "C:/x/log.txt");
}

TEST_F(ScratchDir, CreatesFoldersAppendsAndStats) {
  const std::string nested = joinPath(joinPath(root_, "a"), "b");
  // Neither root_ nor "a" exists yet, so this also covers the creation of missing parents, and the
  // trailing separator must not matter.
  ASSERT_TRUE(createDirectories(nested + "\\").ok());
  ASSERT_TRUE(createDirectories(nested).ok()) << "an existing folder is fine";

  const std::string log = joinPath(joinPath(root_, "a"), "log.txt");
  // Each pass opens and closes the file anew, so the second open must keep what the first wrote: 5
  // + 6 = 11 bytes.
  for (const char* piece : {"hello", " world"}) {
    auto file = AppendFile::open(log);
    ASSERT_TRUE(file.ok()) << file.error().message();
    EXPECT_TRUE((*file)->write(piece));
  }

  auto folder = statPath(nested);
  ASSERT_TRUE(folder.ok()) << folder.error().message();
  EXPECT_TRUE(folder->isDirectory);
  auto file = statPath(log);
  ASSERT_TRUE(file.ok()) << file.error().message();
  EXPECT_FALSE(file->isDirectory);
  EXPECT_EQ(file->size, 11);
}

TEST_F(ScratchDir, ErrorsCarryTheSystemCodeAndText) {
  ASSERT_TRUE(createDirectories(root_).ok());
  auto missing = statPath(joinPath(root_, "missing.txt"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code().value(), ERROR_FILE_NOT_FOUND);
  const std::string& text = missing.error().message();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_NE(text.back(), '.') << text;

  const std::string blocker = joinPath(root_, "file");
  // The temporary result closes the file at once and leaves an empty one, which then stands where
  // a parent folder is needed.
  ASSERT_TRUE(AppendFile::open(blocker).ok());
  EXPECT_FALSE(createDirectories(joinPath(blocker, "sub")).ok());
  // The explicit length keeps the NUL inside the string; without it the path would be just "a".
  EXPECT_FALSE(statPath(std::string("a\0b", 3)).ok());
}

TEST(SystemWin, AppDataDirComesFromTheEnvironment) {
  wchar_t saved[32767];
  const DWORD savedLength = ::GetEnvironmentVariableW(L"AppData", saved, std::size(saved));

  // An empty value must give the same error as an unset one. The last case checks the conversion
  // to UTF-8: U+00C5 becomes the bytes C3 85.
  const struct {
    const wchar_t* value;  // nullptr: unset
    const char* want;      // nullptr: the error
  } cases[] = {
      {nullptr, nullptr},
      {L"", nullptr},
      {L"C:\\Users\\\u00c5sa\\AppData\\Roaming", "C:\\Users\\\xc3\x85sa\\AppData\\Roaming"},
  };
  for (const auto& c : cases) {
    ::SetEnvironmentVariableW(L"AppData", c.value);
    auto dir = appDataDir();
    if (c.want == nullptr) {
      ASSERT_FALSE(dir.ok());
      EXPECT_EQ(dir.error().message(), "%AppData% is not defined");
    } else {
      ASSERT_TRUE(dir.ok()) << dir.error().message();
      EXPECT_EQ(*dir, c.want);
    }
  }
  ::SetEnvironmentVariableW(L"AppData", savedLength > 0 ? saved : nullptr);
}

TEST(SystemWin, ExecutablePathNamesThisProgram) {
  auto path = executablePath();
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_TRUE(path->ends_with("\\quenlark_tests.exe")) << *path;
}

// The C runtime's mktime() reads the same zone, so it must turn each local time back into the
// instant it came from, and it recomputes the weekday and the day of the year independently.
TEST(SystemWin, LocalTimeAgreesWithTheCRuntime) {
  // The leap day gives day of the year 31 + 29 - 1 = 59; the last second of 2024 gives 365 in UTC,
  // but 0 in zones ahead of it, where 2025 has begun.
  const std::time_t instants[] = {0, 951825600 /* 2000-02-29 12:00 UTC */, 1719835200,
                                  1735689599 /* 2024-12-31 23:59:59 UTC */, std::time(nullptr)};
  for (const std::time_t t : instants) {
    const std::tm local = localTime(t);
    // mktime rewrites its argument, so it gets a copy and the original stays for comparison. It
    // also reads tm_isdst, which tells apart the two passes of an hour repeated when summer time
    // ends.
    std::tm back = local;
    EXPECT_EQ(std::mktime(&back), t) << t;
    EXPECT_EQ(back.tm_wday, local.tm_wday) << t;
    EXPECT_EQ(back.tm_yday, local.tm_yday) << t;
  }
}

TEST(SystemWin, SystemContentTypeLoadsOnceFromConcurrentCallers) {
  std::string seen[2];
  // Both threads may reach the function's static table first; the language lets one initialize it
  // while the other waits. Each writes its own element, and the join comes before either is read.
  std::thread first([&] { seen[0] = systemContentType(".no-such-extension-here"); });
  seen[1] = systemContentType(".no-such-extension-here");
  first.join();
  EXPECT_EQ(seen[0], "");
  EXPECT_EQ(seen[1], "");
}

}  // namespace
}  // namespace platform
