// Paths longer than the file API's classic MAX_PATH limit, as the picker or a command line can
// give them: the folders are made, the file written, looked at and served through the open route.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companion_fixture.h"
#include "http_client.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/readable_file.h"
#include "platform/win/win32.h"

namespace {

using testing_support::RunningCompanion;
using testing_support::TempDir;

// Folders nested under a temporary folder until the deepest is past the limit of a folder's name
// (248), and a file in it past the limit of a file's (260): over 300 characters.
class LongPath : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string folder = dir_.path();
    while (folder.size() < 250) {
      folder = platform::joinPath(folder, std::string(50, 'd') + std::to_string(folders_.size()));
      folders_.push_back(folder);
    }
    file_ = platform::joinPath(folder, std::string(60, 'f') + ".md");
    ASSERT_GE(file_.size(), 300u);
  }
  // Removed here: the temporary folder's own clean-up takes names of the classic length only.
  void TearDown() override {
    (void)platform::removeFile(file_);
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      ::RemoveDirectoryW(platform::win::extendedLengthPath(platform::win::toWide(*it)).c_str());
    }
  }

  TempDir dir_;
  std::vector<std::string> folders_;
  std::string file_;
};

TEST_F(LongPath, IsMadeWrittenReadAndServed) {
  ASSERT_TRUE(platform::createDirectories(folders_.back()).ok());
  ASSERT_TRUE(platform::writeFileAtomically(file_, "# long").ok());

  // The same file by other spellings: forward slashes, and a detour through "..".
  std::string slashed = file_;
  for (char& c : slashed) c = c == '\\' ? '/' : c;
  const std::string detour =
      platform::joinPath(platform::joinPath(folders_.back(), ".."),
                         file_.substr(folders_[folders_.size() - 2].size() + 1));
  for (const std::string& path : {file_, slashed, detour}) {
    SCOPED_TRACE(path);
    auto status = platform::statPath(path);
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_TRUE(status->isRegular);
    EXPECT_EQ(status->size, 6);
    auto file = platform::ReadableFile::open(path);
    ASSERT_TRUE(file.ok()) << file.error().message();
    char bytes[8] = {};
    EXPECT_EQ((*file)->readAt(0, bytes, sizeof bytes), 6);
    EXPECT_EQ(std::string(bytes), "# long");
  }
  auto folder = platform::statPath(folders_.back());
  ASSERT_TRUE(folder.ok()) << folder.error().message();
  EXPECT_TRUE(folder->isDirectory);

  RunningCompanion companion;
  EXPECT_EQ(testing_http::parse(testing_http::openPath(companion.port(), file_)).status, 200);
  ASSERT_EQ(companion.core.store().count(), 1);
  const auto served = testing_http::parse(testing_http::exchange(
      companion.port(),
      testing_http::request({.target = "/plix/file?index=0", .origin = "http://localhost:1"})));
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "# long");
}

}  // namespace
