// The tail stream over a real loopback connection: exact event bytes, growth, truncation,
// invalid UTF-8, and the peer leaving.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/text.h"
#include "companion_fixture.h"
#include "http_client.h"
#include "log_capture.h"
#include "service/json_text.h"

namespace {

using namespace std::chrono_literals;
using testing_http::Connection;
using testing_http::EventReader;
using testing_support::LogCapture;
using testing_support::RunningCompanion;
using testing_support::TempDir;

app::Config fastPoll(std::chrono::milliseconds poll) {
  app::Config c;
  c.tailPoll = poll;
  return c;
}

// A follow request as EventSource sends it.
std::string tailRequest(std::string_view query, std::string_view method = "GET",
                        std::string_view version = "HTTP/1.1") {
  return testing_http::request({.method = method,
                                .target = base::cat("/plix/tail", query),
                                .origin = "http://localhost:8080",
                                .keepOpen = true,
                                .version = version});
}

void append(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

std::string event(std::string_view name, std::string_view json) {
  return base::cat("event: ", name, "\ndata: ", json, "\n\n");
}

class TailTest : public ::testing::Test {
 protected:
  TempDir dir;
  LogCapture log;
  const std::string path = dir.write("app.log", "<b>&\r\n");
  RunningCompanion companion{{path}, fastPoll(50ms)};
};

TEST_F(TailTest, SnapshotThenAppends) {
  Connection c(companion.port());
  c.send(tailRequest("?index=0"));
  EventReader events(c);
  const std::string head = testing_http::withoutDate(events.head());
  EXPECT_EQ(head,
            "HTTP/1.1 200 OK\r\n"
            "Access-Control-Allow-Origin: http://localhost:8080\r\n"
            "Access-Control-Allow-Private-Network: true\r\n"
            "Vary: Origin\r\n"
            "Access-Control-Allow-Methods: GET, OPTIONS\r\n"
            "Content-Type: text/event-stream\r\n"
            "Cache-Control: no-cache\r\n"
            "Connection: keep-alive\r\n"
            "Transfer-Encoding: chunked\r\n\r\n");
  EXPECT_EQ(events.next(), event("snapshot", R"("\u003cb\u003e\u0026\r\n")"));
  EXPECT_TRUE(
      log.contains("tail started for file[0] \"app.log\" by Origin \"http://localhost:8080\""));

  // Two writes within one period arrive as one event.
  append(path, "ab");
  append(path, "c\r\n");
  std::string next = events.next();
  if (next == event("append", R"("ab")")) next = events.next();  // a poll fell between the writes
  EXPECT_TRUE(next == event("append", R"("abc\r\n")") || next == event("append", R"("c\r\n")"))
      << next;

  // Cut to a shorter, non-empty length: everything again, as one append.
  std::filesystem::resize_file(path, 3);
  EXPECT_EQ(events.next(), event("append", R"("\u003cb\u003e")"));
  // Cut to nothing: nothing is sent, later writes come from the start.
  std::filesystem::resize_file(path, 0);
  EXPECT_EQ(events.next(150ms), "");  // several polls see the empty file
  append(path, "x");
  EXPECT_EQ(events.next(), event("append", R"("x")"));
}

TEST_F(TailTest, InvalidUtf8SplitAcrossReads) {
  Connection c(companion.port());
  c.send(tailRequest("?index=0"));
  EventReader events(c);
  ASSERT_FALSE(events.next().empty());
  append(path, "\xE2\x82");
  EXPECT_EQ(events.next(), event("append", R"("\ufffd\ufffd")"));
  append(path, "\xAC\x7F\xEF\xBF\xBD");
  EXPECT_EQ(events.next(), event("append", "\"\\ufffd\x7F\xEF\xBF\xBD\""));
}

TEST_F(TailTest, ADeletedFileIsSkippedUntilItComesBack) {
  Connection c(companion.port());
  c.send(tailRequest("?index=0"));
  EventReader events(c);
  ASSERT_FALSE(events.next().empty());
  std::filesystem::remove(path);
  EXPECT_EQ(events.next(200ms), "");
  dir.write("app.log", "0123456789");  // longer than what was delivered (6 bytes)
  EXPECT_EQ(events.next(), event("append", R"("6789")"));
}

TEST_F(TailTest, PeerLeavingIsLoggedAtOnce) {
  RunningCompanion slow({path}, fastPoll(10s));
  Connection c(slow.port());
  c.send(tailRequest("?index=0"));
  EventReader events(c);
  ASSERT_FALSE(events.next().empty());
  c.close();
  // Long before the next poll, ten seconds away.
  EXPECT_TRUE(log.waitUntil([](const auto& lines) {
    return std::find(lines.begin(), lines.end(), "tail stopped for file[0] \"app.log\"") !=
           lines.end();
  }));
}

TEST_F(TailTest, RefusalsAndOtherPeers) {
  const auto bad = testing_http::parse(testing_http::exchange(
      companion.port(),
      base::cat("GET /plix/tail?index=7 HTTP/1.1\r\nOrigin: http://localhost:1\r\n",
                "Connection: close\r\n\r\n")));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "index out of range\n");

  std::filesystem::remove(path);
  const auto gone = testing_http::parse(testing_http::exchange(
      companion.port(), base::cat("GET /plix/tail HTTP/1.1\r\nOrigin: http://localhost:1\r\n",
                                  "Connection: close\r\n\r\n")));
  EXPECT_EQ(gone.status, 500);
  EXPECT_EQ(gone.body, "cannot read file\n");
  EXPECT_EQ(gone.header("Cache-Control"), "no-cache");
  EXPECT_EQ(gone.header("Content-Type"), "text/plain; charset=utf-8");
  int started = 0;
  for (const auto& l : log.lines()) {
    started += l.starts_with("tail started");
    EXPECT_FALSE(l.starts_with("tail stopped")) << l;
  }
  EXPECT_EQ(started, 1);  // only the second request got that far

  // HTTP/1.0: the body is not chunked and runs until the connection closes.
  dir.write("app.log", "hi");
  Connection old(companion.port());
  old.send(tailRequest("", "GET", "HTTP/1.0"));
  EventReader plain(old, false);
  EXPECT_EQ(plain.next(), event("snapshot", R"("hi")"));
}

TEST_F(TailTest, HeadRunsTheStreamWithoutABody) {
  Connection c(companion.port());
  c.send(tailRequest("?index=0", "HEAD"));
  EventReader events(c);
  EXPECT_NE(events.head().find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_EQ(c.receive(200ms), "");
}

// Every stream on one file gets the same append: streams aligned since their snapshots, one
// that joined after the file grew, and all of them again after a truncation.
TEST_F(TailTest, ManyStreamsOnOneFileGetTheSameAppend) {
  struct Stream {
    std::unique_ptr<Connection> c;
    std::unique_ptr<EventReader> events;
  };
  std::vector<Stream> streams;
  const auto open = [&](std::string_view snapshot) {
    auto c = std::make_unique<Connection>(companion.port());
    c->send(tailRequest("?index=0"));
    auto events = std::make_unique<EventReader>(*c);
    EXPECT_EQ(events->next(), event("snapshot", snapshot));
    streams.push_back({std::move(c), std::move(events)});
  };
  for (int i = 0; i < 5; ++i) open(R"("\u003cb\u003e\u0026\r\n")");
  append(path, "ab");
  for (auto& s : streams) EXPECT_EQ(s.events->next(), event("append", R"("ab")"));
  append(path, "cd");
  open(R"("\u003cb\u003e\u0026\r\nabcd")");  // whether or not a poll saw "cd" already
  EXPECT_EQ(streams.back().events->next(150ms), "");
  for (std::size_t i = 0; i + 1 < streams.size(); ++i)
    EXPECT_EQ(streams[i].events->next(), event("append", R"("cd")")) << i;
  append(path, "\xE2\x82\xAC");
  for (auto& s : streams) EXPECT_EQ(s.events->next(), event("append", "\"\xE2\x82\xAC\""));
  std::filesystem::resize_file(path, 2);
  for (auto& s : streams) EXPECT_EQ(s.events->next(), event("append", R"("\u003cb")"));
}

// A client that stops reading is closed once what is held for it passes the bound, with a log
// line; a client reading the same file goes on getting every append.
TEST_F(TailTest, ASlowReaderIsClosedAndAFastOneGoesOn) {
  Connection slow(companion.port());
  slow.send(tailRequest("?index=0"));
  Connection fast(companion.port());
  fast.send(tailRequest("?index=0"));
  EventReader events(fast);
  ASSERT_FALSE(events.next().empty());
  const std::string block(256 * 1024, 'x');
  const std::string closed = "tail closed for file[0] \"app.log\": the client reads too slowly";
  // Far more than the kernel buffers of both ends hold, with the bound on top.
  for (int i = 0; i < 200 && !log.contains(closed); ++i) {
    append(path, block);
    ASSERT_FALSE(events.next().empty()) << i;
  }
  ASSERT_TRUE(log.contains(closed));
  EXPECT_TRUE(slow.closedByPeer());
  EXPECT_TRUE(log.waitUntil([](const auto& lines) {
    return std::count(lines.begin(), lines.end(), "tail stopped for file[0] \"app.log\"") == 1;
  }));
  append(path, "end");
  std::string last;
  while (!last.ends_with("end\"\n\n") && !(last = events.next()).empty()) {
  }
  EXPECT_TRUE(last.ends_with("end\"\n\n"));
}

// A HEAD stream reads nothing: on a huge file it must not hold the one service thread, which
// would keep the handshake behind it waiting.
TEST(TailLarge, AHeadStreamReadsNothing) {
  TempDir dir;
  LogCapture log;
  const std::string path = dir.write("huge.log", "");
  std::filesystem::resize_file(TempDir::utf8Path(path), std::uintmax_t{64} << 30);  // sparse
  app::Config config;
  config.serviceThreads = 1;
  RunningCompanion companion({path}, config);
  Connection head(companion.port());
  head.send(tailRequest("?index=0", "HEAD"));
  EventReader events(head);
  ASSERT_NE(events.head().find("200 OK"), std::string::npos);
  const auto reply = testing_http::parse(testing_http::exchange(
      companion.port(),
      "GET /plix/handshake HTTP/1.1\r\nOrigin: http://localhost:1\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(reply.status, 200);
  head.close();
  EXPECT_TRUE(log.waitUntil([](const auto& lines) {
    return std::count(lines.begin(), lines.end(), "tail stopped for file[0] \"huge.log\"") == 1;
  }));
}

// However early the peer goes, even before the stream's head could be written, every stream
// that started logs its stop. (Whether a request reset at once is read at all differs between
// systems; those that are read start a stream.)
TEST(TailPeers, EveryStartedStreamLogsItsStop) {
  TempDir dir;
  LogCapture log;
  RunningCompanion companion({dir.write("a.log", "x")});
  for (int i = 0; i < 50; ++i) {
    Connection c(companion.port());
    c.send(tailRequest("?index=0"));
    c.reset();
  }
  // One more stream, served after those: once it is seen, the others have been dealt with.
  Connection last(companion.port());
  last.send(tailRequest("?index=0"));
  EventReader events(last);
  ASSERT_FALSE(events.next().empty()) << [&] {
    std::string all;
    for (const auto& l : log.lines()) all += l + "\n";
    return all;
  }();
  last.close();
  const auto balanced = [](const std::vector<std::string>& lines) {
    int started = 0, stopped = 0;
    for (const auto& l : lines) {
      started += l.starts_with("tail started");
      stopped += l.starts_with("tail stopped");
    }
    return started == stopped;
  };
  EXPECT_TRUE(log.waitUntil(balanced))
      << log.count("tail started") << " started, " << log.count("tail stopped") << " stopped";
}

// Streams that are established and idle, all closed by their clients at once: every one logs
// its stop, long before the next poll, and the companion still answers.
TEST(TailPeers, IdleStreamsClosedAtOnceAllLogTheirStop) {
  TempDir dir;
  LogCapture log;
  app::Config config;
  config.tailPoll = 10s;
  RunningCompanion companion({dir.write("a.log", "x")}, config);
  std::vector<std::unique_ptr<Connection>> streams;
  for (int i = 0; i < 100; ++i) {
    streams.push_back(std::make_unique<Connection>(companion.port()));
    streams.back()->send(tailRequest("?index=0"));
    EventReader events(*streams.back());
    ASSERT_FALSE(events.next().empty()) << i;  // the snapshot
  }
  for (auto& s : streams) s->close();
  const auto allStopped = [](const std::vector<std::string>& lines) {
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
             return l.starts_with("tail stopped for file[0]");
           }) == 100;
  };
  EXPECT_TRUE(log.waitUntil(allStopped)) << log.count("tail stopped") << " stopped";
  EXPECT_EQ(testing_http::parse(
                testing_http::exchange(companion.port(),
                                       testing_http::request({.target = "/plix/handshake",
                                                              .origin = "http://localhost:1"})))
                .status,
            200);
}

TEST(TailLarge, ASnapshotLargerThanOneReadIsExact) {
  TempDir dir;
  std::string content;
  for (int i = 0; i < 200000; ++i)
    content += static_cast<char>(i % 7 == 0 ? '<' : 0xC3 + (i % 2) * 0);
  // Mixed valid and invalid UTF-8 across many read boundaries.
  for (std::size_t i = 1; i < content.size(); i += 3) content[i] = static_cast<char>(0xA9);
  const std::string path = dir.write("big.txt", content);
  RunningCompanion companion({path});
  Connection c(companion.port());
  c.send(tailRequest("?index=0"));
  EventReader events(c);
  std::string expected = "event: snapshot\ndata: \"";
  service::JsonStringEncoder whole;
  whole.feed(expected, content);
  whole.finish(expected);
  expected += "\"\n\n";
  EXPECT_EQ(events.next(10s), expected);
}

}  // namespace
