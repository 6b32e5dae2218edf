// The single-instance probe and the hand-off of paths to a running companion.
#include "app/handoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "base/url.h"
#include "child_process.h"
#include "companion_fixture.h"
#include "log_capture.h"
#include "platform/paths.h"
#include "service/server.h"

namespace {

using namespace std::chrono_literals;
using testing_support::LogCapture;
using testing_support::RunningCompanion;
using testing_support::TempDir;

app::PeerAddress at(std::uint16_t port) {
  return {"127.0.0.1", port};
}

TEST(Probe, AnyHttpAnswerCountsNothingElseDoes) {
  RunningCompanion companion;
  EXPECT_TRUE(app::alreadyRunning(at(companion.port())));

  boost::asio::io_context io;
  // Listening, but never accepting: the connection is made and nothing ever answers.
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  // It gives up after its timeout, not before.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(app::alreadyRunning(at(silent.local_endpoint().port())));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

  const auto freePort = silent.local_endpoint().port();
  silent.close();
  EXPECT_FALSE(app::alreadyRunning(at(freePort)));  // refused
}

// No other program may bind the listener's port beside it and take its requests, not even one
// that asks to share the address (which Windows would allow without SO_EXCLUSIVEADDRUSE).
TEST(ServerListener, ThePortCannotBeShared) {
  service::Server server([](service::Response&, const service::Request&) {});
  ASSERT_TRUE(server.listen("127.0.0.1", 0).ok());
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor other(io);
  boost::system::error_code ec;
  other.open(boost::asio::ip::tcp::v4(), ec);
  ASSERT_FALSE(ec);
  other.set_option(boost::asio::socket_base::reuse_address(true), ec);
  other.bind({boost::asio::ip::make_address_v4("127.0.0.1"), server.port()}, ec);
  EXPECT_TRUE(ec) << "a second socket bound the listener's port";
}

class HandOffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  TempDir dir;
  LogCapture log;
  RunningCompanion companion;
  std::filesystem::path previous_;
};

TEST_F(HandOffTest, EveryPathIsTriedAndOnlyAllSuccessesCount) {
  const std::string odd = "r\xC3\xA9sum\xC3\xA9 + 100% & more.md";
  dir.write(odd, "x");
  dir.write("a.pdf", "x");
  EXPECT_FALSE(app::handOffToRunningInstance({"a.pdf", "missing.txt", odd}, at(companion.port())));
  const auto files = companion.core.store().snapshot();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, platform::joinPath(dir.path(), "a.pdf"));  // never relative
  EXPECT_EQ(files[1].name, odd);
  EXPECT_EQ(companion.launcher.targets().size(), 2u);

  EXPECT_TRUE(app::handOffToRunningInstance({"a.pdf"}, at(companion.port())));
  EXPECT_FALSE(app::handOffToRunningInstance({""}, at(companion.port())));  // the folder itself
  EXPECT_EQ(companion.core.store().count(), 3);
}

TEST_F(HandOffTest, TheAlreadyRunningBranch) {
  testing_fakes::FakeDialogs dialogs;
  EXPECT_TRUE(app::handOffIfRunning({}, dialogs, at(companion.port())));
  EXPECT_TRUE(log.contains("a companion is already running - not starting a second one"));
  ASSERT_EQ(dialogs.boxes().size(), 1u);
  EXPECT_EQ(dialogs.boxes()[0].text,
            "Quenlark Companion is already running - look for its icon in your system tray.");

  dir.write("b.txt", "b");
  EXPECT_TRUE(app::handOffIfRunning({"b.txt"}, dialogs, at(companion.port())));
  EXPECT_TRUE(app::handOffIfRunning({"nope.txt"}, dialogs, at(companion.port())));
  EXPECT_TRUE(log.contains(
      "a companion is already running - handed the requested file(s) off to it instead of "
      "starting a second one"));
  EXPECT_TRUE(log.contains(
      "a companion is already running, but could not hand the requested file(s) off to it"));
  EXPECT_EQ(dialogs.boxes().size(), 1u);  // no box when paths were given
}

// The port is one per machine: a companion run by another user gets nothing from this one.
TEST_F(HandOffTest, AnotherUsersCompanionGetsNothing) {
  testing_fakes::FakeDialogs dialogs;
  dir.write("b.txt", "b");
  const auto otherUser = [](std::uint16_t) {
    return platform::LoopbackListener{platform::ListenerOwner::OtherUser, 4242};
  };
  std::vector<std::uint32_t> granted;
  const auto record = [&](std::uint32_t processId) { granted.push_back(processId); };
  for (const std::vector<std::string>& paths : {std::vector<std::string>{"b.txt"}, {}}) {
    EXPECT_TRUE(app::handOffIfRunning(paths, dialogs, at(companion.port()), {}, otherUser, record));
  }
  EXPECT_EQ(companion.core.store().count(), 0);
  EXPECT_TRUE(granted.empty());  // nor the right to come to the front
  const std::string line = base::cat("the companion on port ", companion.port(),
                                     " is another user's - handing nothing off to it");
  EXPECT_EQ(log.count(line), 2);
  ASSERT_EQ(dialogs.boxes().size(), 2u);
  EXPECT_EQ(dialogs.boxes()[0].kind, "error");
  EXPECT_EQ(dialogs.boxes()[0].text,
            base::cat("Another user's Quenlark Companion is using port ", companion.port(),
                      " on this computer, so Quenlark Companion cannot run for you at the same "
                      "time."));
}

// The listening companion may come to the front before it is asked to open anything, and only
// when there is something to open and a process of this user's to let.
TEST_F(HandOffTest, TheCompanionMayTakeTheForegroundBeforeTheOpenRequest) {
  testing_fakes::FakeDialogs dialogs;
  dir.write("b.txt", "b");
  const struct {
    std::vector<std::string> paths;
    platform::LoopbackListener listener;
    std::vector<std::uint32_t> granted;
  } cases[] = {
      {{"b.txt"}, {platform::ListenerOwner::CurrentUser, 4242}, {4242}},
      {{}, {platform::ListenerOwner::CurrentUser, 4242}, {}},      // nothing to open
      {{"b.txt"}, {platform::ListenerOwner::CurrentUser, 0}, {}},  // process not named
      {{"b.txt"}, {platform::ListenerOwner::Unknown, 0}, {}},      // owner not known
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paths.size());
    std::vector<std::uint32_t> granted;
    const auto before = companion.core.store().count();
    app::handOffIfRunning(
        c.paths, dialogs, at(companion.port()), {}, [&](std::uint16_t) { return c.listener; },
        [&](std::uint32_t processId) {
          EXPECT_EQ(companion.core.store().count(), before) << "granted after the hand-off";
          granted.push_back(processId);
        });
    EXPECT_EQ(granted, c.granted);
    EXPECT_EQ(companion.core.store().count(), before + static_cast<std::int64_t>(c.paths.size()));
  }
}

// A peer on a port of its own that answers every request head with `reply` and keeps the request
// lines, one per connection.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::string reply)
      : reply_(std::move(reply)),
        acceptor_(io_, {boost::asio::ip::make_address_v4("127.0.0.1"), 0}),
        thread_([this] { serve(); }) {}
  ~ScriptedPeer() {
    stopping_ = true;
    boost::asio::ip::tcp::socket wake(io_);
    boost::system::error_code ec;
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::vector<std::string> requestLines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void serve() {
    for (;;) {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      std::string head;
      boost::asio::read_until(socket, boost::asio::dynamic_buffer(head), "\r\n\r\n", ec);
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(head.substr(0, head.find("\r\n")));
      }
      boost::asio::write(socket, boost::asio::buffer(reply_), ec);
    }
  }

  std::string reply_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

// A start finds the companion and hands it a path over one connection; a peer that does not speak
// HTTP is no companion, and the start goes on.
TEST_F(HandOffTest, OnePathTakesOneConnection) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  const std::string open =
      "GET /plix/open?path=" + base::queryEscape(platform::joinPath(dir.path(), "b.txt")) +
      " HTTP/1.1";
  const struct {
    std::string reply;
    std::vector<std::string> paths;
    bool running;
    std::vector<std::string> lines;
    std::vector<std::uint32_t> granted;
  } cases[] = {
      {ok, {"b.txt"}, true, {open}, {4242}},
      {ok, {"b.txt", "b.txt"}, true, {open, open}, {4242}},
      {ok, {}, true, {"GET /plix/open HTTP/1.1"}, {}},
      {"HTTP/1.0 404 Not Found\r\n\r\n", {"b.txt"}, true, {open}, {4242}},  // refused, but there
      {"SSH-2.0-other\r\n\r\n", {}, false, {"GET /plix/open HTTP/1.1"}, {}},
      {"HTTP/1.1 2x0 OK\r\n\r\n", {}, false, {"GET /plix/open HTTP/1.1"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.front() + " " + std::to_string(c.paths.size()));
    testing_fakes::FakeDialogs dialogs;
    std::vector<std::uint32_t> granted;
    int found = 0;
    bool running = false;
    std::vector<std::string> lines;
    {
      ScriptedPeer peer(c.reply);
      running = app::handOffIfRunning(
          c.paths, dialogs, at(peer.port()),
          [&] {
            EXPECT_TRUE(dialogs.boxes().empty()) << "a box came before the lock was let go";
            ++found;
          },
          [](std::uint16_t) {
            return platform::LoopbackListener{platform::ListenerOwner::CurrentUser, 4242};
          },
          [&](std::uint32_t processId) { granted.push_back(processId); });
      lines = peer.requestLines();
    }
    EXPECT_EQ(running, c.running);
    EXPECT_EQ(found, c.running ? 1 : 0);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(granted, c.granted);
    EXPECT_EQ(dialogs.boxes().size(), c.running && c.paths.empty() ? 1u : 0u);
  }
  testing_fakes::FakeDialogs dialogs;
  const auto freePort = ScriptedPeer(ok).port();
  EXPECT_FALSE(app::handOffIfRunning({"b.txt"}, dialogs, at(freePort)));  // refused
}

// The real program started a second time, against a companion on the program's own port.
TEST(SecondStart, HandsItsPathsToTheRunningCompanion) {
  TempDir dir;
  LogCapture log;
  RunningCompanion companion({}, {}, "", false);
  if (companion.port() == 0) GTEST_SKIP() << "the service port is taken on this machine";
  const std::string spaced = dir.write("two words & more.txt", "x");
  const std::string data = dir.path("data");
  const int status = testing_spawn::run(
      COMPANION_BINARY, {spaced, ""}, {{"XDG_DATA_HOME", data}, {"AppData", data}, {"HOME", data}});
  EXPECT_EQ(status, 0);
  const auto files = companion.core.store().snapshot();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, spaced);
  std::ifstream childLog(platform::joinPath(platform::joinPath(data, "Quenlark"), "companion.log"));
  std::string line;
  std::getline(childLog, line);
  EXPECT_TRUE(line.ends_with(
      "a companion is already running, but could not hand the requested file(s) off to it"))
      << line;
}

}  // namespace
