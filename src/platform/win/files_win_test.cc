/*
 * Exercises the file functions on the real disk, in a folder under the temporary directory whose
 * name carries the process id. SetUp only composes that name; each test makes the folder through
 * createDirectories, and TearDown deletes a fixed list of names.
 */
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/win/win32.h"

namespace platform {
namespace {

// A fresh folder under the user's temporary folder, removed with its contents afterwards.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(static_cast<DWORD>(std::size(temp)), temp);
    ASSERT_GT(n, 0u);
    root_ = joinPath(win::toUtf8({temp, n}),
                     "quenlark-test-" + std::to_string(::GetCurrentProcessId()));
  }
  // RemoveDirectoryW takes only empty folders, so files go first, then folders from the innermost
  // out. A test that creates another name must add it here, or the folder stays behind; names a
  // test never made just fail to delete.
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

TEST_F(ScratchDir, CreatesFoldersAppendsAndStats) {
  const std::string nested = joinPath(joinPath(root_, "a"), "b");
  ASSERT_TRUE(createDirectories(nested + "\\").ok());
  ASSERT_TRUE(createDirectories(nested).ok()) << "an existing folder is fine";

  const std::string log = joinPath(joinPath(root_, "a"), "log.txt");
  // Each pass opens the log anew, so the second must keep what the first wrote: 5 + 6 bytes give
  // the 11 checked below.
  for (const char* piece : {"hello", " world"}) {
    auto file = AppendFile::open(log);
    ASSERT_TRUE(file.ok()) << file.error().message();
    EXPECT_TRUE((*file)->write(piece).ok());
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
  // Opening creates the empty file, and the temporary result closes it at once. A file now stands
  // where a parent folder is needed.
  ASSERT_TRUE(AppendFile::open(blocker).ok());
  EXPECT_FALSE(createDirectories(joinPath(blocker, "sub")).ok());
  // The explicit length keeps the NUL inside the path; a plain literal would end at "a".
  EXPECT_FALSE(statPath(std::string("a\0b", 3)).ok());
}

}  // namespace
}  // namespace platform
