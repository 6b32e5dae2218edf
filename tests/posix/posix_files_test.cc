// What only Linux has: FIFOs and devices in the catalogue's place, backslashes inside names,
// descriptors, and listeners of other users.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <future>
#include <iterator>

#include "base/quote.h"
#include "base/text.h"
#include "companion_fixture.h"
#include "http_client.h"
#include "log_capture.h"
#include "platform/listener.h"
#include "platform/paths.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/socket_lookup.h"
#include "service/server.h"

namespace {

using testing_http::parse;
using testing_support::LogCapture;
using testing_support::RunningCompanion;
using testing_support::TempDir;

std::string get(std::uint16_t port, std::string_view target) {
  return testing_http::exchange(
      port, base::cat("GET ", target, " HTTP/1.1\r\nHost: 127.0.0.1:", port,
                      "\r\nOrigin: http://localhost:1\r\nConnection: close\r\n\r\n"));
}

// Opening a FIFO for reading waits for a writer; nothing about one may hold the service.
TEST(SpecialFiles, AreRefusedWhenAdded) {
  TempDir dir;
  LogCapture log;
  const std::string fifo = dir.path("pipe.txt");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  RunningCompanion companion({fifo});
  EXPECT_TRUE(log.contains(base::cat("could not open ", base::quote(fifo), ": ", base::quote(fifo),
                                     " is not a regular file, PLIX only serves individual files")));
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    const auto reply = parse(testing_http::openPath(companion.port(), path));
    EXPECT_EQ(reply.status, 400) << path;
    EXPECT_EQ(reply.body,
              base::quote(path) + " is not a regular file, PLIX only serves individual files\n");
  }
  EXPECT_EQ(companion.core.store().count(), 0);
}

TEST(SpecialFiles, InACataloguedFilesPlaceAreAnsweredLikeAMissingFile) {
  TempDir dir;
  const std::string path = dir.write("notes.md", "# notes");
  RunningCompanion companion({path});
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // As many requests as the service has threads, and more: none may wait for a writer.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(parse(get(companion.port(), "/plix/file?index=0")).status, 404);
    const auto tail = parse(get(companion.port(), "/plix/tail?index=0"));
    EXPECT_EQ(tail.status, 500);
    EXPECT_EQ(tail.body, "cannot read file\n");
  }
  EXPECT_EQ(parse(get(companion.port(), "/plix/handshake")).status, 200);
}

TEST(SpecialFiles, AFileThatBecomesAFifoIsNotFollowed) {
  TempDir dir;
  app::Config config;
  config.tailPoll = std::chrono::milliseconds(10);
  const std::string path = dir.write("app.log", "x");
  RunningCompanion companion({path}, config);
  testing_http::Connection stream(companion.port());
  stream.send("GET /plix/tail HTTP/1.1\r\nOrigin: http://localhost:1\r\n\r\n");
  testing_http::EventReader events(stream);
  ASSERT_EQ(events.next(), "event: snapshot\ndata: \"x\"\n\n");
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // The stream's ticks meet the FIFO; the service must still answer.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(parse(get(companion.port(), "/plix/handshake")).status, 200);
  }
}

// On Linux a backslash is part of a name, not a separator.
// The system's tables (/etc/mime.types, /proc/net/tcp) are read line by line; one that is no
// regular file is not read at all, since a FIFO in its place would block the reader.
TEST(SystemTables, AreReadLineByLine) {
  TempDir dir;
  const std::string longLine(70 * 1024, 'x');
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"a b\n\nc\n", {"a b", "", "c"}},
      {"no newline at the end", {"no newline at the end"}},
      {"first\n" + longLine + "\nlast\n", {"first", "last"}},  // too long to keep
      {"", {}},
  };
  for (const auto& c : cases) {
    const std::string path = dir.write("table", c.text);
    std::vector<std::string> lines;
    EXPECT_TRUE(platform::posix::forEachLine(path.c_str(), [&](std::string_view line) {
      lines.emplace_back(line);
      return true;
    }));
    EXPECT_TRUE(lines == c.lines) << lines.size() << " lines from " << c.text.substr(0, 20);
  }
  int seen = 0;
  const std::string path = dir.write("table", "one\ntwo\nthree\n");
  EXPECT_TRUE(platform::posix::forEachLine(path.c_str(), [&](std::string_view) {
    return ++seen < 2;  // stops at the second
  }));
  EXPECT_EQ(seen, 2);

  const std::string fifo = dir.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(platform::posix::forEachLine(fifo.c_str(), [](std::string_view) { return true; }));
  EXPECT_FALSE(platform::posix::forEachLine(dir.path("missing").c_str(),
                                            [](std::string_view) { return true; }));
}

TEST(Names, KeepTheirBackslashes) {
  TempDir dir;
  LogCapture log;
  const std::string path = dir.write("back\\slash.txt", "x");
  RunningCompanion companion({path});
  const auto files = companion.core.store().snapshot();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "back\\slash.txt");
  EXPECT_TRUE(log.contains("now serving \"back\\\\slash.txt\" (text/plain, 1 bytes)"));
  EXPECT_EQ(parse(get(companion.port(), "/plix/file")).header("Content-Disposition"),
            "inline; filename=\"back\\\\slash.txt\"");
  ASSERT_EQ(companion.launcher.targets().size(), 1u);
  EXPECT_NE(companion.launcher.targets()[0].find("open=back%5Cslash.txt"), std::string::npos)
      << companion.launcher.targets()[0];
  EXPECT_EQ(platform::lastElement("/a/b\\c/"), "b\\c");
  EXPECT_EQ(platform::lastElement("C:\\x"), "C:\\x");
}

int openDescriptors() {
  const std::filesystem::directory_iterator fds("/proc/self/fd");
  return static_cast<int>(std::distance(begin(fds), end(fds)));
}

TEST(ServerLifetime, ADestroyedServerGivesBackEveryDescriptor) {
  const int before = openDescriptors();
  {
    service::Server server([](service::Response&, const service::Request&) {});
    ASSERT_TRUE(server.listen("127.0.0.1", 0).ok());
    auto serving = std::async(std::launch::async, [&] { return server.serve(2); });
    testing_http::Connection c(server.port());
    c.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_FALSE(c.readResponse().empty());
    server.stop();
    serving.wait();
  }
  EXPECT_EQ(openDescriptors(), before);
}

// The Windows lookup has its own test: Wine before 9.17 reports no owner for any socket.
TEST(ListenerOwner, ARealListenerIsTheCurrentUsers) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor listener(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  const auto port = listener.local_endpoint().port();
  EXPECT_EQ(platform::loopbackListenerOwner(port), platform::ListenerOwner::CurrentUser);
  listener.close();
  EXPECT_EQ(platform::loopbackListenerOwner(port), platform::ListenerOwner::Unknown);
}

// The kernel names the owner of a connection's other end while its program holds it, and no
// owner once the program has closed it.
TEST(PeerOwner, OfARealConnection) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor listener(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  boost::asio::ip::tcp::socket client(io);
  client.connect(listener.local_endpoint());
  auto accepted = listener.accept();
  const auto native = static_cast<std::intptr_t>(accepted.native_handle());
  EXPECT_EQ(platform::loopbackPeerOwner(native), platform::PeerOwner::Owner);
  client.close();
  EXPECT_EQ(platform::loopbackPeerOwner(native), platform::PeerOwner::Gone);
}

// The kernel's socket diagnostics and the /proc tables give the same answer, for listeners that
// take connections to 127.0.0.1 and for those that do not.
TEST(ListenerOwner, BothLookupsAgreeOnWhatReachesLoopback) {
  using platform::ListenerOwner;
  const struct {
    const char* address;
    ListenerOwner owner;
  } cases[] = {
      {"127.0.0.1", ListenerOwner::CurrentUser}, {"0.0.0.0", ListenerOwner::CurrentUser},
      {"::", ListenerOwner::CurrentUser},        {"127.0.0.2", ListenerOwner::Unknown},
      {"::1", ListenerOwner::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    boost::asio::io_context io;
    boost::system::error_code ec;
    boost::asio::ip::tcp::acceptor listener(io);
    const boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address(c.address), 0);
    listener.open(at.protocol(), ec);
    if (!ec) listener.bind(at, ec);
    if (!ec) listener.listen(1, ec);
    if (ec && at.address().is_v6()) continue;  // a system without IPv6
    ASSERT_FALSE(ec) << ec.message();
    const auto port = listener.local_endpoint().port();
    EXPECT_EQ(platform::posix::askListenerOwner(port), c.owner);
    EXPECT_EQ(platform::posix::readListenerOwner(port), c.owner);
    EXPECT_EQ(platform::loopbackListenerOwner(port), c.owner);
  }
}

// A listener of another user, made by a child process that gives up root.
TEST(ListenerOwner, AnotherUsersListener) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(release[1]);  // so that the parent's close is seen as the end
    char unused;
    std::uint16_t port = 0;
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      const int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 1) == 0 &&
          ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
      }
    }
    (void)!::write(ready[1], &port, sizeof port);
    (void)!::read(release[0], &unused, 1);
    ::_exit(0);
  }
  std::uint16_t port = 0;
  ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  EXPECT_NE(port, 0);
  EXPECT_EQ(platform::loopbackListenerOwner(port), platform::ListenerOwner::OtherUser);
  EXPECT_EQ(platform::posix::readListenerOwner(port), platform::ListenerOwner::OtherUser);
  ::close(release[0]);
  ::close(release[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1]}) ::close(fd);
}

}  // namespace
