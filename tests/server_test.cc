// The HTTP service itself: connection reuse, bad input, and the bounded graceful stop.
#include "service/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/text.h"
#include "http_client.h"

namespace {

using namespace std::chrono_literals;
using testing_http::Connection;
using testing_http::parse;

// A server on a free port whose handler echoes the path and can be held busy.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<service::Server>(
        [this](service::Response& res, const service::Request& req) {
          if (req.path == "/slow") {
            while (!release) std::this_thread::sleep_for(1ms);
          }
          res.headers.set("Content-Type", "text/plain");
          res.body = base::cat(req.method, ' ', req.path, '?', req.query);
        });
    ASSERT_TRUE(server->listen("127.0.0.1", 0).ok());
    serving = std::async(std::launch::async, [this] { return server->serve(2); });
  }
  void TearDown() override {
    release = true;
    server.reset();
    serving.wait();
  }

  std::atomic<bool> release{false};
  std::unique_ptr<service::Server> server;
  std::future<base::Status> serving;
};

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
  EXPECT_FALSE(c.closedByPeer(100ms));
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
    std::string name, bytes, statusLine;
  } cases[] = {
      {"garbage", "HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"bad version", "GET / HTTP/9.9\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"bad escape", "GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"tls hello",
       std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(64, 'x'),
       "HTTP/1.1 400 Bad Request"},
      {"huge header",
       "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"huge target", "GET /" + std::string(70 * 1024, 'a') + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      // A body whose end cannot be told, or framing that would make the connection hold without
      // bound what the peer sends: refused before any handler runs, so nothing after it is taken
      // for a request.
      {"gzip", "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n" + smuggled,
       "HTTP/1.1 400 Bad Request"},
      {"xchunked", "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: xchunked\r\n\r\n" + smuggled,
       "HTTP/1.1 400 Bad Request"},
      {"a list of codings",
       "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n" +
           smuggled,
       "HTTP/1.1 400 Bad Request"},
      {"two fields",
       "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
       "chunked\r\n\r\n0\r\n\r\n" +
           smuggled,
       "HTTP/1.1 400 Bad Request"},
      {"with a length",
       "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: "
       "5\r\n\r\n0\r\n\r\n" +
           smuggled,
       "HTTP/1.1 400 Bad Request"},
      {"in HTTP/1.0", "POST /p HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled,
       "HTTP/1.1 400 Bad Request"},
      {"endless chunk extension",
       "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5;" + big,
       "HTTP/1.1 400 Bad Request"},
      {"leading zeros",
       "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" +
           std::string(100 * 1024, '0'),
       "HTTP/1.1 400 Bad Request"},
      {"huge trailer",
       "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: " + big,
       "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    Connection conn(server->port());
    conn.send(c.bytes);
    const std::string reply = conn.readToEnd();
    EXPECT_EQ(reply.substr(0, c.statusLine.size()), c.statusLine) << c.name;
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << c.name;
    EXPECT_EQ(reply.find("/smuggled"), std::string::npos) << c.name;
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << c.name;  // one reply only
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
    EXPECT_FALSE(Connection(port).connected()) << "served: " << served;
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

TEST_F(ServerTest, StopClosesIdleConnectionsAtOnce) {
  Connection idle(server->port());
  idle.send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_FALSE(idle.readResponse().empty());
  const auto start = std::chrono::steady_clock::now();
  server->shutdown(2s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(idle.closedByPeer(1s));
  Connection late(server->port());
  late.send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(late.readResponse(false, 300ms), "");
}

TEST_F(ServerTest, StopWaitsForABusyRequestWhichEndsWithClose) {
  Connection busy(server->port());
  busy.send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
  std::this_thread::sleep_for(50ms);
  const auto start = std::chrono::steady_clock::now();
  auto stopping = std::async(std::launch::async, [this] { server->shutdown(2s); });
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(stopping.wait_for(0ms), std::future_status::timeout);  // still waiting for /slow
  release = true;
  auto reply = parse(busy.readResponse());
  EXPECT_EQ(reply.body, "GET /slow?");
  EXPECT_EQ(reply.header("Connection"), "close");
  stopping.wait();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_TRUE(busy.closedByPeer(1s));
}

TEST_F(ServerTest, StopGivesUpAtTheDeadline) {
  // Half a request: busy until it completes, which it never does.
  Connection partial(server->port());
  partial.send("GET /a HTTP/1.1\r\nHo");
  // A connection that has sent nothing yet counts as busy too.
  Connection silent(server->port());
  std::this_thread::sleep_for(50ms);
  const auto start = std::chrono::steady_clock::now();
  server->shutdown(300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_FALSE(silent.closedByPeer(50ms));
  EXPECT_FALSE(partial.closedByPeer(50ms));
}

}  // namespace
