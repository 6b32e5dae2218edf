/*
 * Runs loadFileEntry on real files in a temporary folder. The fixture makes that folder the
 * current directory, so relative paths resolve inside it, and restores the old one afterwards. The
 * tests compare complete error messages, and whether an underlying system error is attached.
 */
#include "catalogue/file_entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/quote.h"
#include "platform/paths.h"

namespace catalogue {
namespace {

namespace fs = std::filesystem;

class FileEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quenlark-entry-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::create_directories(dir_ / "docs");
    // The temporary stream closes at the end of this statement, so all five bytes are in the file
    // before a test reads its size.
    std::ofstream(dir_ / "docs" / "a.txt") << "hello";
    // Saved before the change, since TearDown has to return there.
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Leave the folder before deleting it: Windows does not remove a process's current directory.
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }
  // Uses the resolver loadFileEntry uses, so both spell the temporary folder alike. The result is
  // dereferenced unchecked, so resolving must succeed.
  std::string abs(std::string_view rel) { return *platform::absolutePath(rel); }

 private:
  fs::path dir_, previous_;
};

TEST_F(FileEntryTest, RelativePathBecomesAbsolute) {
  auto entry = loadFileEntry(platform::joinPath("docs", "a.txt"));
  ASSERT_TRUE(entry.ok()) << entry.error().message();
  EXPECT_EQ(entry->path, abs(platform::joinPath("docs", "a.txt")));
  EXPECT_EQ(entry->name, "a.txt");
  EXPECT_EQ(entry->size, 5);
  EXPECT_EQ(entry->contentType, "text/plain");
}

TEST_F(FileEntryTest, FailuresNameTheAbsolutePath) {
  auto missing = loadFileEntry("missing.pdf");
  ASSERT_FALSE(missing.ok());
  const std::string prefix = "cannot read " + base::quote(abs("missing.pdf")) + ": ";
  EXPECT_EQ(missing.error().message().substr(0, prefix.size()), prefix);
  // An assertion, because the next line dereferences the inner error.
  ASSERT_NE(missing.error().inner(), nullptr);  // the system's error stays reachable
  EXPECT_EQ(missing.error().message(), prefix + missing.error().inner()->message());

  auto folder = loadFileEntry("docs");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message(),
            base::quote(abs("docs")) + " is a directory, PLIX only serves individual files");
  // The directory refusal is loadFileEntry's own finding, so it wraps no system error.
  EXPECT_EQ(folder.error().inner(), nullptr);
}

}  // namespace
}  // namespace catalogue
