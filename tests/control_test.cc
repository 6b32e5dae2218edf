// The shutdown and open routes over a real loopback connection.
#include <gtest/gtest.h>

#include "base/quote.h"
#include "base/text.h"
#include "base/url.h"
#include "companion_fixture.h"
#include "http_client.h"
#include "log_capture.h"

namespace {

using namespace std::chrono_literals;
using testing_http::Connection;
using testing_http::exchange;
using testing_http::parse;
using testing_support::LogCapture;
using testing_support::RunningCompanion;
using testing_support::TempDir;

// A POST (or `method`) of the shutdown route from a page on `origin` ("": no Origin header).
std::string shutdownRequest(std::string_view origin, std::string_view method = "POST") {
  return testing_http::request({.method = method, .target = "/plix/shutdown", .origin = origin});
}

// The 204 goes out before the stop begins, so the reply is read first and the stopped state is
// checked only after the tray loop has returned.
TEST(Shutdown, AnAllowedPageStopsTheCompanion) {
  LogCapture log;
  RunningCompanion companion;
  const std::string reply = exchange(companion.port(), shutdownRequest("http://localhost:3000"));
  EXPECT_EQ(testing_http::withoutDate(reply),
            "HTTP/1.1 204 No Content\r\n"
            "Access-Control-Allow-Origin: http://localhost:3000\r\n"
            "Access-Control-Allow-Private-Network: true\r\n"
            "Vary: Origin\r\n"
            "Access-Control-Allow-Methods: GET, OPTIONS\r\n"
            "Connection: close\r\n\r\n");
  // Joins the tray thread. Without this wait, the port check below could run while the companion
  // was still listening.
  companion.waitEnded();
  EXPECT_TRUE(log.contains("shutdown requested by Origin \"http://localhost:3000\""));
  EXPECT_TRUE(testing_http::nobodyListens(companion.port()));
}

// All three requests go to one companion, so each later reply also shows that the request before
// it left the server running.
TEST(Shutdown, PreflightsAndOtherOriginsStopNothing) {
  LogCapture log;
  RunningCompanion companion;
  EXPECT_EQ(
      parse(exchange(companion.port(), shutdownRequest("http://localhost:3000", "OPTIONS"))).status,
      204);
  EXPECT_EQ(parse(exchange(companion.port(), shutdownRequest("https://evil.example"))).status, 403);
  // A missing Origin is refused here, unlike on the open route, where it is what a local program
  // sends.
  EXPECT_EQ(parse(exchange(companion.port(), shutdownRequest(""))).status, 403);
  // The route logs before it answers and before it starts the stop: it never ran.
  EXPECT_FALSE(log.contains("shutdown requested"));
  // The stop runs apart from the reply, so this flag alone could be read too early; the absent log
  // line is the firmer proof.
  EXPECT_FALSE(companion.tray.ended());
}

// The poll is far shorter than the grace, 20 ms against 400 ms, which leaves about 20 polls to
// notice the append before the stream is cut.
TEST(Shutdown, AnOpenTailStreamIsServedUntilTheGraceRunsOut) {
  TempDir dir;
  app::Config config;
  config.shutdownGrace = 400ms;
  config.tailPoll = 20ms;
  const std::string log = dir.write("a.log", "x");
  RunningCompanion companion({log}, config);
  Connection stream(companion.port());
  stream.send("GET /plix/tail HTTP/1.1\r\nOrigin: http://localhost:1\r\n\r\n");
  testing_http::EventReader events(stream);
  // The first event has to be read before the file grows, so that "y" arrives as an append of its
  // own.
  ASSERT_FALSE(events.next().empty());

  // Taken before the request is sent, so the measured time covers the whole grace; a start taken
  // after the reply could come out just under 400 ms.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(parse(exchange(companion.port(), shutdownRequest("http://localhost:1"))).status, 204);
  // The temporary stream closes at the end of the statement, which flushes the byte to where the
  // next poll can see it.
  std::ofstream(log, std::ios::app) << "y";
  EXPECT_EQ(events.next(), "event: append\ndata: \"y\"\n\n");  // still delivering
  companion.waitEnded();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
}

class OpenTest : public ::testing::Test {
 protected:
  TempDir dir;
  LogCapture log;
  RunningCompanion companion;
  // The space and the ampersand make escaping matter: a raw "&" would end the path parameter
  // early.
  const std::string file = dir.write("Tom & Jerry.pdf", "%PDF");

  std::string open(std::string_view query, std::string_view headers) {
    // `headers` must end in CRLF, or be empty, because the Connection line follows it directly.
    return exchange(companion.port(), base::cat("GET /plix/open", query, " HTTP/1.1\r\n", headers,
                                                "Connection: close\r\n\r\n"));
  }
  std::string host() { return base::cat("Host: 127.0.0.1:", companion.port(), "\r\n"); }
  std::string pathQuery() { return "?path=" + base::queryEscape(file); }
};

TEST_F(OpenTest, BrowserRequestsAreRefused) {
  const std::string port = std::to_string(companion.port());
  // The first six rows keep a valid Host, so only their browser headers can cause the refusal; the
  // last four carry no such header and fail on Host alone.
  const struct {
    std::string name, headers;
  } hostile[] = {
      {"page with an origin", host() + "Origin: https://evil.example\r\n"},
      {"sandboxed page", host() + "Origin: null\r\n"},
      {"allowed web tool", host() + "Origin: https://quenlark.example\r\n"},
      {"image load",
       host() +
           "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n"},
      {"navigation", host() + "Sec-Fetch-Mode: navigate\r\n"},
      {"fetch dest only", host() + "sec-fetch-dest: document\r\n"},
      {"rebound host", "Host: evil.example:" + port + "\r\n"},
      {"any address", "Host: 0.0.0.0:" + port + "\r\n"},
      {"other port", "Host: 127.0.0.1:1\r\n"},
      {"no host", ""},
  };
  for (const auto& h : hostile) {
    // The path names a readable file, so a 403 can't come from the path.
    const auto r = parse(open(pathQuery(), h.headers));
    EXPECT_EQ(r.status, 403) << h.name;
    EXPECT_EQ(r.body, "not available to browser requests\n") << h.name;
    EXPECT_FALSE(r.has("Access-Control-Allow-Origin")) << h.name;
  }
  // A preflight is refused the same way.
  const auto preflight = parse(exchange(
      companion.port(), base::cat("OPTIONS /plix/open", pathQuery(), " HTTP/1.1\r\n", host(),
                                  "Origin: http://localhost:1\r\nAccess-Control-Request-Method: "
                                  "GET\r\nConnection: close\r\n\r\n")));
  EXPECT_EQ(preflight.status, 403);
  // A refusal sent after the file was catalogued would still read 403, so the store and launcher
  // are checked too.
  EXPECT_EQ(companion.core.store().count(), 0);
  EXPECT_TRUE(companion.launcher.targets().empty());
}

TEST_F(OpenTest, LocalProgramsOpenFiles) {
  // An empty Origin counts as none, and the host name matches in any letter case.
  for (const std::string& headers :
       {host(), host() + "Origin: \r\n", base::cat("Host: LocalHost:", companion.port(), "\r\n")}) {
    const std::string raw = open(pathQuery(), headers);
    EXPECT_EQ(testing_http::withoutDate(raw),
              "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
  // Opening the same file again adds another entry, so three requests give three.
  EXPECT_EQ(companion.core.store().count(), 3);
  EXPECT_EQ(
      companion.launcher.targets(),
      std::vector<std::string>(
          3, "https://www.quenlark.example/Utility/PLIX/PDF-Viewer.html?open=Tom+%26+Jerry.pdf"));
}

TEST_F(OpenTest, BadPathsAreAnsweredWithTheReason) {
  EXPECT_EQ(parse(open("", host())).body, "missing path\n");
  EXPECT_EQ(parse(open("?path=", host())).body, "missing path\n");
  const auto folder = parse(open("?path=" + base::queryEscape(dir.path()), host()));
  EXPECT_EQ(folder.status, 400);
  EXPECT_EQ(folder.body,
            base::quote(dir.path()) + " is a directory, PLIX only serves individual files\n");
  // The system would stop reading the name at the NUL, and serve another file than the one named.
  const auto nul = parse(open("?path=" + base::queryEscape(file) + "%00.txt", host()));
  EXPECT_EQ(nul.status, 400);
  // The NUL is added as a one-character string, since a literal holding it would be cut short
  // there.
  EXPECT_EQ(nul.body, "invalid path " + base::quote(file + std::string(1, '\0') + ".txt") +
                          ": it holds a NUL character\n");
  const auto missing = parse(open("?path=" + base::queryEscape(dir.path("nope.md")), host()));
  EXPECT_EQ(missing.status, 400);
  // Only the 12 characters of the fixed prefix are compared; what follows depends on the path and
  // the system.
  EXPECT_EQ(missing.body.substr(0, 12), "cannot read ");
  EXPECT_EQ(companion.core.store().count(), 0);
  EXPECT_TRUE(companion.launcher.targets().empty());
}

}  // namespace
