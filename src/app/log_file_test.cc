#include "app/log_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "temp_dir.h"

namespace app {
namespace {

using testing_support::TempDir;

std::string fileBytes(const std::string& path) {
  std::ifstream in(TempDir::utf8Path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The log moves aside once it reaches its limit, replacing the older log; the line that took it
// there ends the old file, and the next starts the new one.
TEST(LogFile, RotatesOnceAtTheLimit) {
  TempDir dir;
  const std::string path = dir.write("companion.log", std::string(90, 'a'));
  dir.write("companion.log.1", "older");
  auto log = LogFile::open(path, 100);
  ASSERT_TRUE(log.ok()) << log.error().message();
  EXPECT_TRUE((*log)->write("bbbbb\n"));
  EXPECT_EQ(fileBytes(dir.path("companion.log.1")), "older");
  EXPECT_TRUE((*log)->write("cccc\n"));  // 101 bytes: full
  EXPECT_EQ(fileBytes(dir.path("companion.log.1")), std::string(90, 'a') + "bbbbb\ncccc\n");
  EXPECT_EQ(fileBytes(path), "");
  EXPECT_TRUE((*log)->write("d\n"));
  EXPECT_EQ(fileBytes(path), "d\n");
}

// Processes share the log: the one that finds it moved aside already follows to the new file
// and leaves the full one where it is.
TEST(LogFile, AnotherProcessRotatedItFirst) {
  TempDir dir;
  const std::string path = dir.path("companion.log");
  auto first = LogFile::open(path, 100);
  auto second = LogFile::open(path, 100);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_TRUE((*first)->write(std::string(99, 'a') + "\n"));
  EXPECT_EQ(fileBytes(path), "");
  EXPECT_TRUE((*second)->write("late\n"));  // lands in the old file, now .1
  EXPECT_TRUE((*second)->write(std::string(99, 'b') + "\n"));
  EXPECT_EQ(fileBytes(dir.path("companion.log.1")),
            std::string(99, 'a') + "\nlate\n" + std::string(99, 'b') + "\n");
  EXPECT_TRUE((*first)->write("one\n"));
  EXPECT_TRUE((*second)->write("two\n"));
  EXPECT_EQ(fileBytes(path), "one\ntwo\n");
}

}  // namespace
}  // namespace app
