// The HTTP service itself: connection reuse, bad input, and the bounded graceful stop.
#include "service/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.h"
#include "http_client.h"
#include "log_capture.h"
#include "platform/readable_file.h"
#include "sparse_file.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_http::Connection;
using testing_http::parse;

// A deadline that a stop which works never reaches; a broken one fails the test there.
constexpr auto kNoDeadline = 60s;

// Gives its pieces one pull at a time, then waits to be woken, which never happens in a test.
class PieceStream : public service::BodyStream {
 public:
  explicit PieceStream(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  void start(service::StreamHooks) override {}
  Pull pull(std::string& out) override {
    if (next_ < pieces_.size()) out += pieces_[next_++];
    return next_ < pieces_.size() ? Pull::More : Pull::Wait;
  }
  void stopped() override {}

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
};

// A server on a free port whose handler echoes the method, path and query; "/slow" holds it
// busy until release(), "/throw" throws and "/stream" streams two pieces.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<service::Server>([this](service::Response& res,
                                                      const service::Request& req) {
      if (req.path == "/slow") {
        slowStarted.set_value();
        released.wait();
      }
      if (req.path == "/throw") throw std::runtime_error("boom");
      if (req.path == "/stream") {
        res.stream =
            std::make_shared<PieceStream>(std::vector<std::string>{"hello", std::string(26, 'x')});
        return;
      }
      res.headers.set("Content-Type", "text/plain");
      res.body = base::cat(req.method, ' ', req.path, '?', req.query);
    });
    ASSERT_TRUE(server->listen("127.0.0.1", 0).ok());
    serving = std::async(std::launch::async, [this] { return server->serve(2); });
  }
  void TearDown() override {
    release();
    server->stop();  // the serving task is done with the server before the server goes
    serving.wait();
    server.reset();
  }

  void release() {
    std::call_once(releasedOnce, [this] { releaseSlow.set_value(); });
  }
  // Connections are taken one at a time in the order they arrive: once this one is answered,
  // every connection made before it has been taken.
  void waitUntilEarlierConnectionsAreTaken() {
    ASSERT_FALSE(
        testing_http::exchange(server->port(), "GET / HTTP/1.1\r\nConnection: close\r\n\r\n")
            .empty());
  }

  std::promise<void> slowStarted;
  std::promise<void> releaseSlow;
  std::shared_future<void> released = releaseSlow.get_future().share();
  std::once_flag releasedOnce;
  std::unique_ptr<service::Server> server;
  std::future<base::Status> serving;
};

// What a refused request gets, less the Date line.
std::string refusal(std::string_view status) {
  return base::cat("HTTP/1.1 ", status,
                   "\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: "
                   "nosniff\r\nContent-Length: ",
                   status.size() + 1, "\r\nConnection: close\r\n\r\n", status, "\n");
}

TEST_F(ServerTest, KeepAliveAndPipelining) {
  Connection c(server->port());
  c.send("GET /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\n");
  auto first = parse(c.readResponse());
  EXPECT_EQ(first.body, "GET /a?x=1");
  EXPECT_FALSE(first.has("Connection"));
  // Two requests in one write, the second with a body that must be skipped.
  c.send(
      "POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhelloGET /c HTTP/1.1\r\nHost: "
      "h\r\n\r\n");
  EXPECT_EQ(parse(c.readResponse()).body, "POST /b?");
  EXPECT_EQ(parse(c.readResponse()).body, "GET /c?");
  // A chunked body is read and dropped too.
  c.send(
      "PUT /d HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
      "HEAD /e HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(parse(c.readResponse()).body, "PUT /d?");
  auto head = parse(c.readResponse(true));
  EXPECT_EQ(head.header("Content-Length"), "8");  // "HEAD /e?"
  EXPECT_EQ(head.body, "");
  // Still open: the connection takes one more.
  c.send("GET /f HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(parse(c.readResponse()).body, "GET /f?");
}

TEST_F(ServerTest, Http10ClosesUnlessAskedToKeepAlive) {
  Connection c(server->port());
  c.send("GET /k HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  auto kept = parse(c.readResponse());
  EXPECT_EQ(kept.header("Connection"), "keep-alive");
  c.send("GET /z HTTP/1.0\r\n\r\n");
  auto last = c.readToEnd();
  EXPECT_EQ(last.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(parse(last).header("Connection"), "close");
  EXPECT_EQ(parse(last).body, "GET /z?");
}

TEST_F(ServerTest, BadInputGetsAnErrorAndAClosedConnection) {
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string big(100 * 1024, 'a');
  const struct {
    std::string name, bytes, status;
  } cases[] = {
      {"garbage", "HELLO\r\n\r\n", "400 Bad Request"},
      {"bad version", "GET / HTTP/9.9\r\n\r\n", "400 Bad Request"},
      {"bad escape", "GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n", "400 Bad Request"},
      {"tls hello",
       std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(64, 'x'),
       "400 Bad Request"},
      {"huge header",
       "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
       "431 Request Header Fields Too Large"},
      {"huge target", "GET /" + std::string(70 * 1024, 'a') + " HTTP/1.1\r\n\r\n",
       "431 Request Header Fields Too Large"},
      // A body whose end cannot be told, or framing that would make the connection hold without
      // bound what the peer sends: refused before any handler runs, so nothing after it is taken
      // for a request.
      {"gzip", "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n" + smuggled,
       "400 Bad Request"},
      {"xchunked", "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: xchunked\r\n\r\n" + smuggled,
       "400 Bad Request"},
      {"a list of codings",
       "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n" +
           smuggled,
       "400 Bad Request"},
      {"two fields",
       "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
       "chunked\r\n\r\n0\r\n\r\n" +
           smuggled,
       "400 Bad Request"},
      {"with a length",
       "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: "
       "5\r\n\r\n0\r\n\r\n" +
           smuggled,
       "400 Bad Request"},
      {"in HTTP/1.0", "POST /p HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled,
       "400 Bad Request"},
      {"endless chunk extension",
       "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5;" + big,
       "400 Bad Request"},
      {"leading zeros",
       "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" +
           std::string(100 * 1024, '0'),
       "400 Bad Request"},
      {"huge trailer",
       "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: " + big,
       "400 Bad Request"},
  };
  for (const auto& c : cases) {
    Connection conn(server->port());
    conn.send(c.bytes);
    const std::string reply = conn.readToEnd();
    const std::string statusLine = "HTTP/1.1 " + c.status;
    EXPECT_EQ(reply.substr(0, statusLine.size()), statusLine) << c.name;
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << c.name;
    EXPECT_EQ(reply.find("/smuggled"), std::string::npos) << c.name;
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << c.name;  // one reply only
    // The error reply every route uses, and the only bytes sent.
    EXPECT_EQ(testing_http::withoutDate(reply), refusal(c.status)) << c.name;
  }
  // The service still answers.
  EXPECT_EQ(
      parse(testing_http::exchange(server->port(), "GET /ok HTTP/1.1\r\nConnection: close\r\n\r\n"))
          .body,
      "GET /ok?");
}

// Chunked framing with extensions and a trailer of ordinary size is read, and what follows it
// is the next request.
TEST_F(ServerTest, ChunkedBodiesWithExtensionsAndTrailers) {
  Connection c(server->port());
  c.send(
      "POST /q HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\n"
      "X-T: 1\r\n\r\nGET /next HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(parse(c.readResponse()).body, "POST /q?");
  EXPECT_EQ(parse(c.readResponse()).body, "GET /next?");
}

TEST(ServerLifetime, ADestroyedServerClosesItsPort) {
  for (const bool served : {false, true}) {
    auto server =
        std::make_unique<service::Server>([](service::Response&, const service::Request&) {});
    ASSERT_TRUE(server->listen("127.0.0.1", 0).ok());
    const auto port = server->port();
    std::future<base::Status> serving;
    if (served) {
      serving = std::async(std::launch::async, [&] { return server->serve(2); });
      Connection c(port);
      c.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
      ASSERT_FALSE(c.readResponse().empty());
    }
    server->stop();
    if (served) serving.wait();
    server.reset();
    EXPECT_TRUE(testing_http::nobodyListens(port)) << "served: " << served;
  }
}

TEST_F(ServerTest, LargeBodyIsAnsweredThenTheConnectionCloses) {
  Connection c(server->port());
  c.send("POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 10000000\r\n\r\n");
  const std::string chunk(64 * 1024, 'z');
  for (int i = 0; i < 8; ++i) c.send(chunk);  // more than is ever read
  auto reply = parse(c.readResponse());
  EXPECT_EQ(reply.body, "POST /up?");
  EXPECT_EQ(reply.header("Connection"), "close");
  EXPECT_TRUE(c.closedByPeer());
}

TEST_F(ServerTest, AHandlerThatThrowsGetsTheErrorReply) {
  testing_support::LogCapture log;
  Connection c(server->port());
  c.send("GET /throw HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(testing_http::withoutDate(c.readResponse()),
            "HTTP/1.1 500 Internal Server Error\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Content-Length: 26\r\n\r\n"
            "500 Internal Server Error\n");
  EXPECT_TRUE(log.contains("request handler failed: boom"));
  c.send("GET /after HTTP/1.1\r\nHost: h\r\n\r\n");  // the connection goes on
  EXPECT_EQ(parse(c.readResponse()).body, "GET /after?");
}

// Each piece of a stream is one chunk (HTTP/1.1), or the bare bytes up to the close (HTTP/1.0).
TEST_F(ServerTest, StreamsGoOutInChunks) {
  const std::string x26(26, 'x');
  const struct {
    std::string request, framing, body;
  } cases[] = {
      {"GET /stream HTTP/1.1\r\nHost: h\r\n\r\n", "Transfer-Encoding: chunked\r\n\r\n",
       "5\r\nhello\r\n1a\r\n" + x26 + "\r\n"},
      {"GET /stream HTTP/1.0\r\n\r\n", "Connection: close\r\n\r\n", "hello" + x26},
  };
  for (const auto& c : cases) {
    Connection conn(server->port());
    conn.send(c.request);
    std::string got;
    while (got.find("\r\n\r\n") == std::string::npos ||
           got.size() < got.find("\r\n\r\n") + 4 + c.body.size()) {
      const std::string more = conn.receive();
      if (more.empty()) break;
      got += more;
    }
    EXPECT_EQ(testing_http::withoutDate(got), "HTTP/1.1 200 OK\r\n" + c.framing + c.body)
        << c.request;
  }
}

// A stream that sends "early" at once and "late" when woken, which comes well after the
// deadlines below have passed.
class LateStream : public service::BodyStream, public std::enable_shared_from_this<LateStream> {
 public:
  explicit LateStream(std::chrono::nanoseconds after)
      : lateAt_(std::chrono::steady_clock::now() + after) {}
  void start(service::StreamHooks hooks) override {
    hooks.runAt(lateAt_, [weak = weak_from_this(), wake = hooks.wake] {
      const auto self = weak.lock();
      if (!self) return;
      std::lock_guard lock(self->mu_);
      self->next_ = "late";
      wake();
    });
  }
  Pull pull(std::string& out) override {
    std::lock_guard lock(mu_);
    out += std::exchange(next_, "");
    return Pull::Wait;
  }
  void stopped() override {}

 private:
  const std::chrono::steady_clock::time_point lateAt_;
  std::mutex mu_;
  std::string next_ = "early";
};

// A server whose connections have short deadlines; "/stream" streams a LateStream.
class DeadlineTest : public ::testing::Test {
 protected:
  static constexpr auto kDeadline = 100ms;
  // Far longer than the pauses of the steady reader below, even on a loaded machine.
  static constexpr auto kSendDeadline = 500ms;
  // Far more than the sockets' buffers on both sides hold.
  static constexpr std::int64_t kBigSize = std::int64_t{64} << 20;
  void SetUp() override {
    big = dir.path("big");
    ASSERT_TRUE(testing_files::writeSparseFile(big, kBigSize, {{kBigSize - 3, "end"}}));
    server = std::make_unique<service::Server>(
        [this](service::Response& res, const service::Request& req) {
          if (req.path == "/stream") {
            res.stream = std::make_shared<LateStream>(kDeadline * 4);
            return;
          }
          if (req.path == "/big") {
            auto file = platform::ReadableFile::open(big);
            if (!file) throw std::runtime_error(file.error().message());
            res.file = service::FileBody{
                .file = std::move(*file), .range = {0, kBigSize}, .multipart = std::nullopt};
            return;
          }
          res.body = "ok";
        },
        platform::loopbackPeerOwner,
        service::Deadlines{.request = kDeadline, .idle = kDeadline, .send = kSendDeadline});
    ASSERT_TRUE(server->listen("127.0.0.1", 0).ok());
    serving = std::async(std::launch::async, [this] { return server->serve(2); });
  }
  void TearDown() override {
    server->stop();
    serving.wait();
    server.reset();
  }
  testing_support::TempDir dir;
  std::string big;
  std::unique_ptr<service::Server> server;
  std::future<base::Status> serving;
};

// A connection that never finishes its request head, or says nothing at all, or stays idle
// after its reply, is closed at its deadline.
TEST_F(DeadlineTest, ConnectionsThatDoNotMoveAreClosed) {
  const struct {
    const char* name;
    std::string request;  // sent, then nothing more
    bool answered;
  } cases[] = {
      {"silent from the start", "", false},
      {"a head never finished", "GET / HTTP/1.1\r\nHost: h\r\nX-Dribble: a", false},
      {"a body never finished", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nab",
       false},
      {"idle after its reply", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn(server->port());
    conn.send(c.request);
    if (c.answered) {
      EXPECT_FALSE(conn.readResponse().empty());
    }
    EXPECT_TRUE(conn.closedByPeer(kNoDeadline));
  }
}

// A second request on a kept-alive connection gets its own time, and an event stream has none.
TEST_F(DeadlineTest, RequestsThatMoveAndStreamsStayServed) {
  Connection conn(server->port());
  // Sent together, so that no wait between them can count against the idle deadline.
  conn.send(
      "GET / HTTP/1.1\r\nHost: h\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n"
      "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(parse(conn.readResponse()).body, "ok");
  Connection stream(server->port());
  stream.send("GET /stream HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string got;
  while (got.find("late") == std::string::npos) {
    const std::string more = stream.receive(kNoDeadline);
    if (more.empty()) break;
    got += more;
  }
  EXPECT_NE(got.find("4\r\nlate\r\n"), std::string::npos) << got;
}

// A reader that stops taking a file body is closed once the send deadline has passed since it
// last took bytes: then the stop finds no connection left to wait for.
TEST_F(DeadlineTest, AReaderThatStopsReadingIsClosed) {
  Connection stalled(server->port());
  stalled.send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string got = stalled.receive(kNoDeadline);
  EXPECT_NE(got.find("Content-Length: 67108864\r\n"), std::string::npos) << got;
  EXPECT_EQ(server->beginShutdown().wait_for(kNoDeadline), std::future_status::ready);
  got += stalled.readToEnd(kNoDeadline);
  EXPECT_LT(got.size(), static_cast<std::size_t>(kBigSize));
}

// One that reads slowly but keeps reading gets the whole body, however long that takes.
TEST_F(DeadlineTest, ASlowButSteadyReaderGetsTheWholeBody) {
  Connection steady(server->port());
  steady.send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string last;  // the last few bytes received: the body ends in "end", and only there
  std::size_t total = 0;
  while (!last.ends_with("end")) {
    // A burst of a megabyte at most, then a pause a twentieth of the deadline long.
    for (std::size_t burst = 0; burst < (1u << 20) && !last.ends_with("end");) {
      const std::string more = steady.receive(kNoDeadline);
      ASSERT_FALSE(more.empty()) << "closed after " << total << " bytes";
      burst += more.size();
      total += more.size();
      last = (last + more.substr(more.size() > 8 ? more.size() - 8 : 0));
      last.erase(0, last.size() > 8 ? last.size() - 8 : 0);
    }
    std::this_thread::sleep_for(kSendDeadline / 20);
  }
  EXPECT_GT(total, static_cast<std::size_t>(kBigSize));  // the head, and the whole body
}

TEST_F(ServerTest, StopClosesIdleConnectionsAtOnce) {
  Connection idle(server->port());
  idle.send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_FALSE(idle.readResponse().empty());
  EXPECT_TRUE(server->shutdown(kNoDeadline));  // every connection gone: none was waited for
  EXPECT_TRUE(idle.closedByPeer());
  // The listener was closed before shutdown() returned.
  EXPECT_TRUE(testing_http::nobodyListens(server->port()));
}

TEST_F(ServerTest, StopWaitsForABusyRequestWhichEndsWithClose) {
  Connection busy(server->port());
  busy.send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
  slowStarted.get_future().wait();
  const auto drained = server->beginShutdown();
  EXPECT_TRUE(testing_http::nobodyListens(server->port()));
  // A second stop, as a second quit makes, waits alike.
  auto stopping = std::async(std::launch::async, [this] { return server->shutdown(kNoDeadline); });
  EXPECT_EQ(drained.wait_for(0s), std::future_status::timeout);  // /slow is still running
  EXPECT_EQ(stopping.wait_for(0s), std::future_status::timeout);
  release();
  auto reply = parse(busy.readResponse());
  EXPECT_EQ(reply.body, "GET /slow?");
  EXPECT_EQ(reply.header("Connection"), "close");
  EXPECT_TRUE(busy.closedByPeer());
  EXPECT_TRUE(stopping.get());
  drained.wait();
}

// Both connections hold the stop until its deadline, and both are still served afterwards. The
// silent one is busy only for the first 5 seconds after it was taken, which this test stays within.
TEST_F(ServerTest, StopGivesUpAtTheDeadline) {
  // Half a request: busy until it completes.
  Connection partial(server->port());
  partial.send("GET /a HTTP/1.1\r\nHo");
  // A connection that has sent nothing yet counts as busy too.
  Connection silent(server->port());
  waitUntilEarlierConnectionsAreTaken();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(server->shutdown(300ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  silent.send("GET /b HTTP/1.1\r\nHost: h\r\n\r\n");
  partial.send("st: h\r\n\r\n");
  for (auto* c : {&silent, &partial}) {
    const auto reply = parse(c->readResponse());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Connection"), "close");
    EXPECT_TRUE(c->closedByPeer());
  }
}

TEST(ServerListen, ATakenPortIsToldApartFromOtherFailures) {
  const service::Handler none = [](service::Response&, const service::Request&) {};
  service::Server first(none);
  ASSERT_TRUE(first.listen("127.0.0.1", 0).ok());
  service::Server second(none);
  const auto taken = second.listen("127.0.0.1", first.port());
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().code(), std::errc::address_in_use) << taken.error().message();
  EXPECT_TRUE(taken.error().message().starts_with(
      base::cat("listen tcp 127.0.0.1:", first.port(), ": bind: ")))
      << taken.error().message();
  // 192.0.2.1 is kept for documentation: no interface of this machine has it.
  const auto foreign = second.listen("192.0.2.1", 0);
  ASSERT_FALSE(foreign.ok());
  EXPECT_TRUE(foreign.error().code()) << foreign.error().message();
  EXPECT_NE(foreign.error().code(), std::errc::address_in_use) << foreign.error().message();
  const auto malformed = second.listen("localhost", 0);
  ASSERT_FALSE(malformed.ok());
  EXPECT_NE(malformed.error().code(), std::errc::address_in_use);
  // The port is free again once its holder is gone.
  first.stop();
  EXPECT_TRUE(second.listen("127.0.0.1", first.port()).ok());
}

// A server whose owner lookup gives the answer a test sets; the handler counts what it serves.
class AdmissionTest : public ::testing::Test {
 protected:
  void start(platform::PeerOwner answer) {
    server = std::make_unique<service::Server>(
        [this](service::Response& res, const service::Request& req) {
          ++handled;
          res.headers.set("Content-Type", "text/plain");
          res.body = base::cat(req.method, ' ', req.path);
        },
        [this, answer](std::intptr_t) {
          ++lookups;
          return answer;
        });
    ASSERT_TRUE(server->listen("127.0.0.1", 0).ok());
    serving = std::async(std::launch::async, [this] { return server->serve(2); });
  }
  // The serving task may not have begun yet: it must be done with the server before the server
  // goes, and stop() ends it whether it has begun or not.
  void TearDown() override {
    if (server) server->stop();
    if (serving.valid()) serving.wait();
    server.reset();
  }

  testing_support::LogCapture log;
  std::atomic<int> handled{0};
  std::atomic<int> lookups{0};
  std::unique_ptr<service::Server> server;
  std::future<base::Status> serving;
};

TEST_F(AdmissionTest, TheOwnersConnectionIsServedAndLookedUpOnce) {
  start(platform::PeerOwner::Owner);
  Connection c(server->port());
  for (std::string_view path : {"/a", "/b"}) {
    c.send(base::cat("GET ", path, " HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_EQ(parse(c.readResponse()).body, base::cat("GET ", path));
  }
  EXPECT_EQ(lookups, 1);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(AdmissionTest, AnotherAccountIsRefusedWhateverItAsksAndTheHandlerNeverRuns) {
  start(platform::PeerOwner::Other);
  const std::string refused =
      "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "X-Content-Type-Options: nosniff\r\nContent-Length: 32\r\nConnection: close\r\n\r\n";
  const struct {
    std::string request;
    std::string reply;
  } cases[] = {
      {"GET /a HTTP/1.1\r\nHost: h\r\n\r\n", refused + "not available to other accounts\n"},
      {"GET /a HTTP/1.0\r\n\r\n", refused + "not available to other accounts\n"},
      {"HEAD /a HTTP/1.1\r\nHost: h\r\n\r\n", refused},
      {"POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhelloGET /c HTTP/1.1\r\n\r\n",
       refused + "not available to other accounts\n"},
      {"PUT /d HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       refused + "not available to other accounts\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing_http::withoutDate(testing_http::exchange(server->port(), c.request)), c.reply)
        << c.request;
  }
  EXPECT_EQ(handled, 0);
  // Five refusals within a minute are one episode: one line.
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"refused a connection from a program of another account"});
}

TEST_F(AdmissionTest, AnUnknownOwnerIsServedAndSaidOnce) {
  start(platform::PeerOwner::Unknown);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(parse(testing_http::exchange(server->port(),
                                           "GET /a HTTP/1.1\r\nConnection: close\r\n\r\n"))
                  .body,
              "GET /a");
  }
  EXPECT_EQ(handled, 3);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"the system does not tell which account a connection comes "
                                     "from; such connections are served"});
}

TEST_F(AdmissionTest, AConnectionWhosePeerIsGoneIsClosedUnanswered) {
  start(platform::PeerOwner::Gone);
  Connection c(server->port());
  c.send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(c.closedByPeer());
  EXPECT_EQ(handled, 0);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
