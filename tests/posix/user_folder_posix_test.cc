// Names in the user's folders where something else may sit: a FIFO or a link at the log's name,
// a link at the new program copy's name, a relative data folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/startup.h"
#include "base/quote.h"
#include "base/text.h"
#include "log_capture.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "temp_dir.h"

namespace {

using testing_support::LogCapture;
using testing_support::TempDir;

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each case plants something at the log's name; the set-up must return at once, refuse it, and
// leave what a link points at as it was.
TEST(LogFileName, OnlyARegularFileIsWrittenTo) {
  const struct {
    std::string what;
    std::function<void(const TempDir&, const std::string&)> plant;
  } cases[] = {
      {"FIFO without a reader",
       [](const TempDir&, const std::string& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
      {"link to a file",
       [](const TempDir& dir, const std::string& log) {
         ASSERT_EQ(::symlink(dir.write("target.txt", "kept").c_str(), log.c_str()), 0);
       }},
      {"link to nothing yet",
       [](const TempDir& dir, const std::string& log) {
         ASSERT_EQ(::symlink(dir.path("target.txt").c_str(), log.c_str()), 0);
       }},
      {"folder",
       [](const TempDir&, const std::string& log) { ASSERT_EQ(::mkdir(log.c_str(), 0700), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string log = dir.path("Quenlark/companion.log");
    std::filesystem::create_directories(dir.path("Quenlark"));
    c.plant(dir, log);
    LogCapture lines;
    EXPECT_EQ(app::setupLogging(dir.path()), "");
    ASSERT_EQ(lines.lines().size(), 1u);
    EXPECT_TRUE(
        lines.lines()[0].starts_with(base::cat("could not open log file ", base::quote(log), ": ")))
        << lines.lines()[0];
    if (c.what.starts_with("link")) {
      EXPECT_EQ(std::filesystem::exists(dir.path("target.txt")), c.what == "link to a file");
      if (c.what == "link to a file") {
        EXPECT_EQ(fileBytes(dir.path("target.txt")), "kept");
      }
    }
  }
}

// A FIFO that has a reader opens, and is refused all the same: writes would wait on the reader.
TEST(LogFileName, AFifoWithAReaderIsRefusedToo) {
  TempDir dir;
  const std::string log = dir.path("Quenlark/companion.log");
  std::filesystem::create_directories(dir.path("Quenlark"));
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  LogCapture lines;
  EXPECT_EQ(app::setupLogging(dir.path()), "");
  EXPECT_TRUE(lines.contains(
      base::cat("could not open log file ", base::quote(log), ": not a regular file")));
  ::close(reader);
}

// The installer writes its new copy at "<name>.new"; a link planted there must not have the
// program written over the link's target.
TEST(ProgramFile, APlantedLinkIsReplacedNotFollowed) {
  TempDir dir;
  const std::string victim = dir.write("victim.txt", "precious");
  const std::string pending = dir.path("Quenlark-Companion.new");
  ASSERT_EQ(::symlink(victim.c_str(), pending.c_str()), 0);
  auto writer = platform::FileWriter::createProgram(pending);
  ASSERT_TRUE(writer.ok()) << writer.error().message();
  ASSERT_TRUE((*writer)->write("program").ok());
  ASSERT_TRUE((*writer)->close().ok());
  EXPECT_EQ(fileBytes(victim), "precious");
  struct stat st;
  ASSERT_EQ(::lstat(pending.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(fileBytes(pending), "program");
}

// A relative $XDG_DATA_HOME is invalid and ignored, as the base directory rules say.
TEST(AppDataDir, ARelativeXdgDataHomeIsIgnored) {
  const char* savedXdg = std::getenv("XDG_DATA_HOME");
  const std::string xdg = savedXdg ? savedXdg : "";
  const char* savedHome = std::getenv("HOME");
  const std::string home = savedHome ? savedHome : "";
  ::setenv("HOME", "/home/someone", 1);
  const struct {
    const char* xdg;
    std::string want;
  } cases[] = {
      {"/data", "/data"},
      {"relative/data", "/home/someone/.local/share"},
      {"./data", "/home/someone/.local/share"},
      {"", "/home/someone/.local/share"},
  };
  for (const auto& c : cases) {
    ::setenv("XDG_DATA_HOME", c.xdg, 1);
    const auto dir = platform::appDataDir();
    ASSERT_TRUE(dir.ok()) << c.xdg;
    EXPECT_EQ(*dir, c.want) << c.xdg;
  }
  ::setenv("XDG_DATA_HOME", "relative", 1);
  ::unsetenv("HOME");
  EXPECT_EQ(platform::appDataDir().error().message(),
            "neither $XDG_DATA_HOME nor $HOME are defined");
  savedXdg ? ::setenv("XDG_DATA_HOME", xdg.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
  savedHome ? ::setenv("HOME", home.c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
