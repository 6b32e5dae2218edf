/*
 * Runs the path functions against live process state: the working folder, the environment, the
 * running executable and a temporary folder. Expected values come from that state, partly put
 * together with joinPath, whose own results are checked against literals. The AppData test changes
 * a variable shared by the whole process, so it saves the value first and puts it back after its
 * cases.
 */
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/paths.h"
#include "platform/win/win32.h"
#include "temp_dir.h"

namespace platform {
namespace {

std::string workingDirectory() {
  wchar_t buf[MAX_PATH * 4];
  const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(std::size(buf)), buf);
  return win::toUtf8({buf, n});
}

TEST(PathsWin, AbsolutePathResolvesAgainstWorkingDirectoryAndCleans) {
  const std::string cwd = workingDirectory();
  // None of these paths has to exist, since the cleaning is done on the text alone. In the fourth,
  // "." drops out, ".." cancels "b" and the slashes turn round, which leaves docs\a.txt under the
  // working folder.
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

// A separator is added only where the folder lacks one, so a drive root gets no second backslash,
// and forward slashes already there stay.
TEST(PathsWin, JoinPathUsesBackslash) {
  EXPECT_EQ(joinPath("C:\\Users\\a", "log.txt"), "C:\\Users\\a\\log.txt");
  EXPECT_EQ(joinPath("C:\\", "log.txt"), "C:\\log.txt");
  EXPECT_EQ(joinPath("C:/x/", "log.txt"), "C:/x/log.txt");
}

TEST(PathsWin, AppDataDirComesFromTheEnvironment) {
  wchar_t saved[32767];
  const DWORD savedLength = ::GetEnvironmentVariableW(L"AppData", saved, std::size(saved));

  // Unset and empty must give the same error, as both read as 0 characters. The last case checks
  // the conversion to UTF-8, where U+00C5 becomes the bytes C3 85.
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

TEST(PathsWin, ExecutablePathNamesThisProgram) {
  auto path = executablePath();
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_TRUE(path->ends_with("\\quenlark_tests.exe")) << *path;
}

// Links followed, every element spelled as on disk whatever the case asked for, drive letter in
// upper case, and no "\\?\" prefix.
TEST(PathsWin, ResolveLinksSpellsThePathAsItIsOnDisk) {
  testing_support::TempDir dir;
  const std::string file = dir.write("File.TXT", "x");
  auto folder = resolveLinks(dir.path());
  ASSERT_TRUE(folder.ok()) << folder.error().message();
  ASSERT_GE(folder->size(), 3u);
  EXPECT_TRUE(folder->at(0) >= 'A' && folder->at(0) <= 'Z' && folder->substr(1, 2) == ":\\")
      << *folder;

  // Asking in lower case shows that the spelling comes from the disk and not from the argument.
  // The expected path starts from the resolved folder, because the temporary folder's own path may
  // be spelled differently.
  auto resolved = resolveLinks(base::asciiLower(file));
  ASSERT_TRUE(resolved.ok()) << resolved.error().message();
  EXPECT_EQ(*resolved, joinPath(*folder, "File.TXT"));
  EXPECT_FALSE(resolveLinks(joinPath(dir.path(), "missing\\File.TXT")).ok());
}

}  // namespace
}  // namespace platform
