// The handshake route and the origin gate over a real loopback connection, byte for byte.
#include <gtest/gtest.h>

#include "base/text.h"
#include "companion_fixture.h"
#include "http_client.h"
#include "log_capture.h"

namespace {

using testing_http::exchange;
using testing_http::withoutDate;
using testing_support::LogCapture;
using testing_support::RunningCompanion;
using testing_support::TempDir;

// Builds the bytes and leaves sending to exchange(). keepOpen stays false, so the request asks the
// server to close, and that close is what ends the read. An empty origin leaves the header out.
std::string get(std::string_view path, std::string_view origin, std::string_view method = "GET") {
  return testing_http::request({.method = method, .target = path, .origin = origin});
}

constexpr std::string_view kTwoFiles =
    R"({"status":"ok","companion":"plix-companion","version":"0.4.0-experimental","files":[)"
    R"({"index":0,"fileName":"a\u0026b.pdf","fileSize":5,"contentType":"application/pdf"},)"
    R"({"index":1,"fileName":"notes.md","fileSize":3,"contentType":"text/markdown"}]})"
    "\n";

// Each test gets a fresh fixture, built in the order declared: log exists before companion starts,
// and companion serves the files dir has written. It is destroyed first. The order of the files
// gives their indexes.
class HandshakeTest : public ::testing::Test {
 protected:
  TempDir dir;
  LogCapture log;
  RunningCompanion companion{{dir.write("a&b.pdf", "%PDF-"), dir.write("notes.md", "# x")}};
};

TEST_F(HandshakeTest, AdmittedOriginsGetTheCatalogueWithTheirOriginEchoed) {
  for (std::string_view origin :
       {"https://quenlark.example", "https://www.quenlark.example", "https://plix.quenlark.example",
        "http://localhost:5173", "http://127.0.0.1:8080", "http://localhost:"}) {
    // The comparison covers header order and spelling too; Date varies between runs, so it is cut
    // out first.
    EXPECT_EQ(withoutDate(exchange(companion.port(), get("/plix/handshake", origin))),
              base::cat("HTTP/1.1 200 OK\r\n"
                        "Access-Control-Allow-Origin: ",
                        origin,
                        "\r\n"
                        "Access-Control-Allow-Private-Network: true\r\n"
                        "Vary: Origin\r\n"
                        "Access-Control-Allow-Methods: GET, OPTIONS\r\n"
                        "Content-Type: application/json\r\n"
                        "Content-Length: 246\r\n"
                        "Connection: close\r\n\r\n",
                        kTwoFiles));
    EXPECT_TRUE(
        log.contains(base::cat("handshake from Origin \"", origin, "\" (2 file(s) available)")));
  }
}

TEST_F(HandshakeTest, OtherOriginsAreRefusedAndLogged) {
  // Near misses of the admitted list: no colon after the host, another scheme, upper case, a
  // trailing slash. The empty entry sends no Origin header and is logged as "".
  for (std::string_view origin :
       {"", "http://localhost", "https://localhost:5173", "http://LOCALHOST:5173",
        "http://[::1]:5173", "null", "https://Quenlark.example", "https://quenlark.example/"}) {
    // The query goes out with the request, yet the log line below names the path alone.
    EXPECT_EQ(withoutDate(exchange(companion.port(), get("/plix/handshake?x=1", origin))),
              "HTTP/1.1 403 Forbidden\r\n"
              "Access-Control-Allow-Methods: GET, OPTIONS\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "Content-Length: 19\r\n"
              "Connection: close\r\n\r\n"
              "origin not allowed\n");
    EXPECT_TRUE(log.contains(
        base::cat("REJECTED GET /plix/handshake from disallowed origin \"", origin, "\"")));
  }
}

TEST_F(HandshakeTest, PreflightsAreAnsweredAndNeverLogged) {
  // A disallowed origin still gets 204; against the admitted one below it lacks Allow-Origin,
  // Allow-Private-Network and Vary.
  EXPECT_EQ(withoutDate(exchange(companion.port(),
                                 get("/plix/handshake", "https://evil.example", "OPTIONS"))),
            "HTTP/1.1 204 No Content\r\n"
            "Access-Control-Allow-Methods: GET, OPTIONS\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_EQ(withoutDate(exchange(companion.port(),
                                 get("/plix/handshake", "http://localhost:3000", "OPTIONS"))),
            "HTTP/1.1 204 No Content\r\n"
            "Access-Control-Allow-Origin: http://localhost:3000\r\n"
            "Access-Control-Allow-Private-Network: true\r\n"
            "Vary: Origin\r\n"
            "Access-Control-Allow-Methods: GET, OPTIONS\r\n"
            "Connection: close\r\n\r\n");
  for (const auto& line : log.lines()) {
    EXPECT_FALSE(line.starts_with("REJECTED") || line.starts_with("handshake")) << line;
  }
}

TEST_F(HandshakeTest, EveryMethodButOptionsGetsTheHandshake) {
  const auto post = testing_http::parse(
      exchange(companion.port(), get("/plix/handshake", "http://localhost:1", "POST")));
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.body, kTwoFiles);
  const std::string head =
      exchange(companion.port(), get("/plix/handshake", "http://localhost:1", "HEAD"));
  // exchange() reads until the server closes, so body bytes sent after the head would show up in
  // parsed.body. Content-Length still gives the 246 bytes of the GET answer.
  const auto parsed = testing_http::parse(head);
  EXPECT_EQ(parsed.status, 200);
  EXPECT_EQ(parsed.header("Content-Length"), "246");
  EXPECT_EQ(parsed.body, "");
}

TEST_F(HandshakeTest, PathsAreExactUncleanOnesRedirected) {
  // The doubled slash is folded and the query handed on unchanged, even b without a value.
  EXPECT_EQ(
      withoutDate(exchange(companion.port(), get("/plix//handshake?a=1&b", "http://localhost:1"))),
      "HTTP/1.1 301 Moved Permanently\r\n"
      "Location: /plix/handshake?a=1&b\r\n"
      "Content-Length: 0\r\n"
      "Connection: close\r\n\r\n");
  // A trailing slash is not folded away: it makes a different path, hence a 404.
  for (std::string_view path : {"/plix/handshake/", "/plix/other", "/plix/handshakex", "/"}) {
    EXPECT_EQ(withoutDate(exchange(companion.port(), get(path, "http://localhost:1"))),
              "HTTP/1.1 404 Not Found\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "Content-Length: 19\r\n"
              "Connection: close\r\n\r\n"
              "404 page not found\n")
        << path;
  }
  // Escaped letters are decoded before matching.
  EXPECT_EQ(testing_http::parse(
                exchange(companion.port(), get("/plix/%68andshake", "http://localhost:1")))
                .status,
            200);
}

// Stands outside the fixture because it needs a companion started with no files. The field must
// then be null, not an empty array.
TEST(HandshakeEmpty, FilesIsNullWithAnEmptyCatalogue) {
  RunningCompanion companion;
  const auto r =
      testing_http::parse(exchange(companion.port(), get("/plix/handshake", "http://127.0.0.1:9")));
  EXPECT_EQ(
      r.body,
      R"({"status":"ok","companion":"plix-companion","version":"0.4.0-experimental","files":null})"
      "\n");
}

}  // namespace
