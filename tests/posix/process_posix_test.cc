// The process and its children: standard output that nobody reads, the signal state children
// start with, and their reaping.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/startup.h"
#include "platform/defaults.h"
#include "platform/posix/spawn.h"
#include "platform/process.h"
#include "temp_dir.h"

namespace {

using testing_support::TempDir;

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A session's low soft limit is no limit of the program's: it goes up to the hard one.
TEST(DescriptorLimit, TheSoftLimitRisesToTheHardOne) {
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  struct rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  platform::raiseDescriptorLimit();
  struct rlimit raised;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
  EXPECT_EQ(raised.rlim_cur, saved.rlim_max);
  EXPECT_EQ(raised.rlim_max, saved.rlim_max);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

// A reader that stops reading must hold neither the caller nor the file's lines.
TEST(StandardOutput, APipeNobodyReadsHoldsNoLine) {
  TempDir dir;
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_EQ(::dup2(pipeFds[1], STDOUT_FILENO), STDOUT_FILENO);
  ::close(pipeFds[1]);
  const std::string line = "2026/01/05 07:08:09 " + std::string(100, 'x') + "\n";
  constexpr int lines = 5000;  // ten times what the pipe holds
  {
    auto file = app::LogFile::open(dir.path("companion.log"));
    ASSERT_TRUE(file.ok());
    const auto writer = app::makeLogWriter(std::move(*file), platform::StandardOutput::open());
    for (int i = 0; i < lines; ++i) writer(line);
  }
  // Our own description of the pipe was made non-blocking, never the one we share.
  const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(pipeFds[0]);
  EXPECT_EQ(flags & O_NONBLOCK, 0);

  std::istringstream in(fileBytes(dir.path("companion.log")));
  int whole = 0;
  std::vector<std::string> notes;
  for (std::string l; std::getline(in, l);) {
    if (l + "\n" == line) {
      ++whole;
    } else {
      notes.push_back(l.substr(20));
    }
  }
  EXPECT_EQ(whole, lines);
  ASSERT_GE(notes.size(), 3u);
  EXPECT_EQ(notes[0], "standard output is not being read: 1 line dropped from it so far");
  EXPECT_EQ(notes[1], "standard output is not being read: 10 lines dropped from it so far");
  EXPECT_EQ(notes[2], "standard output is not being read: 100 lines dropped from it so far");
}

std::uint64_t statusMask(const std::string& status, std::string_view field) {
  std::istringstream in(status);
  for (std::string l; std::getline(in, l);) {
    if (l.starts_with(field)) return std::strtoull(l.c_str() + field.size(), nullptr, 16);
  }
  ADD_FAILURE() << "no " << field;
  return ~0ull;
}

// The companion blocks the termination requests in every thread and ignores SIGPIPE; a program it
// starts, and the browser that one starts, must get neither.
TEST(Children, StartWithACleanSignalState) {
  TempDir dir;
  const std::string bin = dir.path("bin");
  std::filesystem::create_directories(bin);
  const std::string fakeXdgOpen = dir.write("bin/xdg-open",
                                            "#!/bin/sh\n"
                                            "exec cat /proc/self/status > \"$1\"\n");
  ::chmod(fakeXdgOpen.c_str(), 0755);
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin + ":" + savedPath).c_str(), 1);

  sigset_t requests, old;
  sigemptyset(&requests);
  sigaddset(&requests, SIGINT);
  sigaddset(&requests, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &requests, &old);
  const auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
  const auto oldInt = ::signal(SIGINT, SIG_IGN);

  const std::string byLauncher = dir.path("launched.txt");
  const std::string byStart = dir.path("started.txt");
  platform::makeLauncher()->open(byLauncher);
  ASSERT_TRUE(
      platform::startProcess("/bin/sh", {"-c", "exec cat /proc/self/status > \"$0\"", byStart})
          .ok());
  const bool reaped = platform::posix::waitUntilChildrenReaped(std::chrono::seconds(30));

  ::signal(SIGINT, oldInt);
  ::signal(SIGPIPE, oldPipe);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::setenv("PATH", savedPath.c_str(), 1);
  ASSERT_TRUE(reaped);

  const std::uint64_t watched =
      (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGPIPE - 1));
  for (const std::string& path : {byLauncher, byStart}) {
    const std::string status = fileBytes(path);
    EXPECT_EQ(statusMask(status, "SigBlk:") & watched, 0u) << path;
    EXPECT_EQ(statusMask(status, "SigIgn:") & watched, 0u) << path;
  }
}

int threadCount() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
    n += !e.path().empty();
  return n;
}

// Our children by pid, with their state letter and command line.
struct Child {
  pid_t pid;
  char state;
  std::string cmdline;
};
std::vector<Child> children() {
  std::vector<Child> found;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = fileBytes("/proc/" + name + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid != ::getpid()) continue;
    found.push_back({std::stoi(name), state, fileBytes("/proc/" + name + "/cmdline")});
  }
  return found;
}

// A launcher that stays open for each page once left a thread per child. Past the children
// watched one by one, the rest are checked from time to time; all are reaped in the end.
TEST(Children, AreReapedWithoutAThreadEach) {
  ASSERT_TRUE(platform::startProcess("/bin/true", {}).ok());  // the reaping task is there now
  ASSERT_TRUE(platform::posix::waitUntilChildrenReaped(std::chrono::seconds(30)));
  const int threadsBefore = threadCount();

  const std::string marker = "1000.0314";
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(platform::startProcess("/bin/sleep", {marker}).ok());
  EXPECT_LE(threadCount(), threadsBefore);
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(platform::startProcess("/bin/true", {}).ok());
  int killed = 0;
  for (const Child& c : children()) {
    if (c.cmdline.find(marker) != std::string::npos) killed += ::kill(c.pid, SIGKILL) == 0;
  }
  EXPECT_EQ(killed, 100);
  ASSERT_TRUE(platform::posix::waitUntilChildrenReaped(std::chrono::seconds(60)));
  EXPECT_TRUE(children().empty());
  EXPECT_LE(threadCount(), threadsBefore);
}

}  // namespace
