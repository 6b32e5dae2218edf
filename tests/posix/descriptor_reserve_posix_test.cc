// A companion under a low descriptor limit, in a process of its own, and far more event streams
// than the limit allows: the streams beyond the reserve are refused at once, and a handshake, a
// file and the stop are still answered.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "child_process.h"
#include "companion_fixture.h"
#include "http_client.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* inboxVariable = "QUENLARK_TEST_RESERVE_INBOX";
constexpr rlim_t kLimit = 256;
constexpr int kStreams = 3 * static_cast<int>(kLimit);
constexpr const char* kOrigin = "http://localhost:3000";

// The descriptors `pid` holds, but for its netlink sockets: each serving thread opens one for
// the owner lookup the first time it needs it, and keeps it.
std::size_t openDescriptors(pid_t pid) {
  std::set<std::string> netlink;
  std::ifstream table(base::cat("/proc/", pid, "/net/netlink"));
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string inode;
    while (fields >> inode) {
    }
    netlink.insert(base::cat("socket:[", inode, "]"));
  }
  const std::string folder = base::cat("/proc/", pid, "/fd");
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::size_t n = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char target[64] = {};
    (void)::readlink(base::cat(folder, "/", entry->d_name).c_str(), target, sizeof target - 1);
    n += netlink.count(target) == 0;
  }
  ::closedir(dir);
  return n;
}

// What `pid` holds, for a failure's message.
std::string listDescriptors(pid_t pid) {
  std::string list;
  const std::string folder = base::cat("/proc/", pid, "/fd");
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return list;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char target[256] = {};
    (void)::readlink(base::cat(folder, "/", entry->d_name).c_str(), target, sizeof target - 1);
    list += base::cat(entry->d_name, " -> ", target, "\n");
  }
  ::closedir(dir);
  return list;
}

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(DescriptorReserve, AHandshakeIsAnsweredHoweverManyStreamsAreAsked) {
  if (!testing_spawn::environmentValue(inboxVariable).empty()) GTEST_SKIP() << "the companion";
  platform::raiseDescriptorLimit();  // this side holds every stream's socket
  auto self = platform::executablePath();
  ASSERT_TRUE(self.ok()) << self.error().message();
  testing_http::Inbox inbox;
  auto companion = std::async(std::launch::async, [&] {
    return testing_spawn::runReading(*self, {},
                                     {{inboxVariable, base::cat(inbox.port())},
                                      {"GTEST_FILTER", "DescriptorReserve.DISABLED_Companion"},
                                      {"GTEST_ALSO_RUN_DISABLED_TESTS", "1"}});
  });
  const std::string ready = inbox.next(2min);
  ASSERT_FALSE(ready.empty());
  const auto space = ready.find(' ');
  const auto port = static_cast<std::uint16_t>(std::stoi(ready.substr(0, space)));
  const auto pid = static_cast<pid_t>(std::stoi(ready.substr(space + 1)));

  const auto handshake = [&] {
    return testing_http::parse(testing_http::exchange(
        port, testing_http::request({.target = "/plix/handshake", .origin = kOrigin})));
  };
  ASSERT_EQ(handshake().status, 200);
  const std::size_t before = openDescriptors(pid);
  const std::string heldBefore = listDescriptors(pid);

  // Kept-alive connections waiting for their next request: the first to go once descriptors
  // run short.
  std::vector<std::unique_ptr<testing_http::Connection>> idle;
  for (int i = 0; i < 20; ++i) {
    auto& c = *idle.emplace_back(std::make_unique<testing_http::Connection>(port));
    c.send(
        testing_http::request({.target = "/plix/handshake", .origin = kOrigin, .keepOpen = true}));
    ASSERT_EQ(testing_http::parse(c.readResponse()).status, 200);
  }

  std::vector<std::unique_ptr<testing_http::Connection>> streams;
  int served = 0, refused = 0;
  for (int i = 0; i < kStreams; ++i) {
    auto& c = *streams.emplace_back(std::make_unique<testing_http::Connection>(port));
    c.send(testing_http::request({.target = "/plix/tail?index=0", .origin = kOrigin}));
    testing_http::EventReader reader(c);
    const std::string head = reader.head(5min);
    ASSERT_FALSE(head.empty()) << "stream " << i << " was not answered";
    if (head.starts_with("HTTP/1.1 200 ")) {
      ++served;
    } else {
      ASSERT_TRUE(head.starts_with("HTTP/1.1 503 ")) << head;
      EXPECT_NE(head.find("\r\nRetry-After: 5\r\n"), std::string::npos) << head;
      EXPECT_TRUE(c.closedByPeer(5min));
      ++refused;
    }
  }
  EXPECT_GT(served, 0);
  EXPECT_LT(served, static_cast<int>(kLimit));
  EXPECT_EQ(served + refused, kStreams);
  // Closed by the sweep, long before their own idle deadline of a minute.
  for (auto& c : idle) EXPECT_TRUE(c->closedByPeer(30s));

  // With every stream it could take open, the rest is served as ever.
  EXPECT_EQ(handshake().status, 200);
  const auto file = testing_http::parse(testing_http::exchange(
      port, testing_http::request({.target = "/plix/file?index=0", .origin = kOrigin})));
  EXPECT_EQ(file.body, "a line\n");

  // Once the streams have gone, so have their descriptors.
  streams.clear();
  // The companion learns of each close on its own time; a minute is only a bound for a fault.
  for (int i = 0; i < 6000 && openDescriptors(pid) > before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_LE(openDescriptors(pid), before) << "before:\n"
                                          << heldBefore << "after:\n"
                                          << listDescriptors(pid);

  const auto stopped = testing_http::parse(testing_http::exchange(
      port,
      testing_http::request({.method = "POST", .target = "/plix/shutdown", .origin = kOrigin})));
  EXPECT_EQ(stopped.status, 204);
  const auto finished = companion.get();
  EXPECT_EQ(finished.status, 0) << finished.output;
  EXPECT_EQ(count(finished.output, "descriptors are running out"), 1u) << finished.output;
  EXPECT_EQ(count(finished.output, "accept error"), 0u) << finished.output;
}

// The companion of the test above, in a process whose limit is low and cannot be raised.
TEST(DescriptorReserve, DISABLED_Companion) {
  const std::string inbox = testing_spawn::environmentValue(inboxVariable);
  if (inbox.empty()) GTEST_SKIP() << "started by AHandshakeIsAnsweredHoweverManyStreamsAreAsked";
  const rlimit low{kLimit, kLimit};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  testing_support::TempDir dir;
  testing_support::RunningCompanion companion({dir.write("log.txt", "a line\n")});
  ASSERT_TRUE(testing_http::report(static_cast<std::uint16_t>(std::stoi(inbox)),
                                   base::cat(companion.port(), ' ', ::getpid())));
  companion.waitEnded();
}

}  // namespace
