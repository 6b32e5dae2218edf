// The file route over a real loopback connection: whole files, ranges, multipart, conditional
// requests and failures.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

#include "base/text.h"
#include "companion_fixture.h"
#include "http_client.h"
#include "log_capture.h"
#include "sparse_file.h"

namespace {

using testing_http::exchange;
using testing_http::parse;
using testing_support::LogCapture;
using testing_support::RunningCompanion;
using testing_support::TempDir;

// Asks a running companion's file route for catalogued files over loopback and checks the status,
// headers and exact bytes that come back. Requests are built as text by fileRequest, and replies
// are split by parse, so the tests compare what went over the wire. The FileRouteTest cases share
// a catalogue of four small files addressed by position, rebuilt for each test. The FileRouteLarge
// cases start companions of their own on big or sparse files, and hold connections open where they
// must control how much of a reply is read. Expected bodies are cut from the same data that was
// written to disk.
std::string thousandBytes() {
  std::string s;
  // Byte i is 'a' + i % 26, so a slice shows where it was taken: bytes 0-9 read "abcdefghij" and
  // bytes 20-29 "uvwxyzabcd". Only a shift by a multiple of 26 would go unnoticed.
  for (int i = 0; i < 1000; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// The port is part of the origin: the same text without ":1" is among the refused ones in
// RefusedWithoutAnAdmittedOrigin. Nothing has to listen there, as the value only travels in a
// header.
constexpr std::string_view kPage = "http://localhost:1";

// A GET (or `method`) of the file route with `query`, from an admitted page.
std::string fileRequest(std::string_view query, std::string_view headers = "",
                        std::string_view method = "GET") {
  return testing_http::request({.method = method,
                                .target = base::cat("/plix/file", query),
                                .origin = kPage,
                                .headers = headers});
}

class FileRouteTest : public ::testing::Test {
 protected:
  // The order of the members matters. The companion's initializer writes into dir and uses data,
  // so both must exist first; on the way out the companion is destroyed before the log and the
  // folder it depends on.
  TempDir dir;
  const std::string data = thousandBytes();
  LogCapture log;
  // The position in this list is the index the requests use: 0 is data.txt, 1 the empty file, 2
  // gone.pdf and 3 "then a folder.md". Adding a file moves the first index out of range, which
  // IndexParsing takes to be 4.
  RunningCompanion companion{{dir.write("data.txt", data), dir.write("empty.txt", ""),
                              dir.write("gone.pdf", "x"), dir.write("then a folder.md", "y")}};

  // `headers` is raw header text, so each line passed in must end with its own \r\n.
  testing_http::Parsed get(std::string_view query, std::string_view headers = "",
                           std::string_view method = "GET") {
    return parse(exchange(companion.port(), fileRequest(query, headers, method)));
  }
  // Taken from a reply rather than from the file system, so that the conditional tests send back
  // exactly the text the companion produced.
  std::string lastModified() { return get("?index=0").header("Last-Modified"); }
};

TEST_F(FileRouteTest, WholeFile) {
  const auto r = get("?index=0");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, data);
  EXPECT_EQ(r.header("Content-Length"), "1000");
  EXPECT_EQ(r.header("Content-Type"), "text/plain");
  EXPECT_EQ(r.header("Content-Disposition"), "inline; filename=\"data.txt\"");
  EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "http://localhost:1");
  // The date depends on when the file was written, so only its length is checked: an HTTP date
  // such as "Sun, 06 Nov 1994 08:49:37 GMT" has 29 characters.
  EXPECT_EQ(r.header("Last-Modified").size(), 29u);
  EXPECT_TRUE(
      log.contains("serving file[0] \"data.txt\" (1000 bytes) to Origin \"http://localhost:1\""));

  // HEAD must announce the length GET would send, yet carry no body.
  const auto head = parse(exchange(companion.port(), fileRequest("?index=0", "", "HEAD")));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), "1000");
  EXPECT_EQ(head.body, "");
}

// The file itself is for admitted pages only: a request without an Origin, or from any other
// page, gets the refusal and none of the file's bytes, whatever it asks for.
TEST_F(FileRouteTest, RefusedWithoutAnAdmittedOrigin) {
  // No origin, a foreign one, and the right host without its port. Each request also carries a
  // Range, so that a partial reply cannot slip past the origin check.
  for (std::string_view origin : {"", "https://evil.example", "http://localhost"}) {
    for (std::string_view method : {"GET", "HEAD"}) {
      const auto r = parse(
          exchange(companion.port(), testing_http::request({.method = method,
                                                            .target = "/plix/file?index=0",
                                                            .origin = origin,
                                                            .headers = "Range: bytes=0-9\r\n"})));
      EXPECT_EQ(r.status, 403) << origin << ' ' << method;
      EXPECT_EQ(r.body.find(data.substr(0, 10)), std::string::npos);
      // Without this header a browser keeps even the refusal from the page's script.
      EXPECT_FALSE(r.has("Access-Control-Allow-Origin"));
    }
    EXPECT_TRUE(
        log.contains(base::cat("REJECTED GET /plix/file from disallowed origin \"", origin, "\"")));
  }
}

TEST_F(FileRouteTest, IndexParsing) {
  // A missing or empty index means 0, and of two the first counts. "%2B0" decodes to "+0" and is
  // accepted, while "%201" decodes to a space and a 1 and is not. "01" is read as 1: its empty
  // body is that of empty.txt. The last value is past 64 bits and must be refused like any other
  // bad index, not wrapped into a valid one.
  const struct {
    std::string_view query;
    int status;
    std::string_view body;
  } cases[] = {
      {"", 200, data},
      {"?index=", 200, data},
      {"?index=%2B0", 200, data},
      {"?index=01", 200, ""},
      {"?index=1&index=0", 200, ""},
      {"?index=abc", 400, "index out of range\n"},
      {"?index=1.0", 400, "index out of range\n"},
      {"?index=-1", 400, "index out of range\n"},
      {"?index=4", 400, "index out of range\n"},
      {"?index=%201", 400, "index out of range\n"},
      {"?index=99999999999999999999", 400, "index out of range\n"},
  };
  // Counted here because the log may already hold lines from the companion's start.
  const auto linesBefore = log.lines().size();
  for (const auto& c : cases) {
    const auto r = get(c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(r.body, c.body) << c.query;
  }
  // Refused indexes log nothing.
  EXPECT_EQ(log.lines().size(), linesBefore + 5);
}

TEST_F(FileRouteTest, Ranges) {
  // Size is judged on the ranges as asked, before any merging: 0-599 and 500-999 make 1,100 bytes,
  // more than the 1,000 there are. A part's delimiter and heads take about 125 bytes, so eight
  // ranges of 50 bytes need some 1,400 and the file goes whole. An empty contentRange means the
  // header is expected to be absent: a malformed range gets none, while a well-formed one past the
  // end is told the size.
  const struct {
    std::string_view range;
    int status;
    std::string_view contentRange;
    std::string body;
  } cases[] = {
      {"bytes=0-99", 206, "bytes 0-99/1000", data.substr(0, 100)},
      {"bytes=-100", 206, "bytes 900-999/1000", data.substr(900)},
      {"bytes=990-5000", 206, "bytes 990-999/1000", data.substr(990)},
      {"bytes=0-599,500-999", 200, "", data},  // asks for more than the file holds
      // Within the file, but the parts' heads would make the reply larger than the file.
      {"bytes=0-0,0-0,0-0,0-0,0-0,0-0,0-0,0-0,0-0,0-0,0-0,0-0,0-0,0-0,0-0", 200, "", data},
      {"bytes=0-49,100-149,200-249,300-349,400-449,500-549,600-649,700-749", 200, "", data},
      {"bytes=-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1", 200, "", data},
      {"bytes=1000-", 416, "bytes */1000", "invalid range: failed to overlap\n"},
      {"items=0-9", 416, "", "invalid range\n"},
      {"bytes=9-1", 416, "", "invalid range\n"},
  };
  for (const auto& c : cases) {
    const auto r = get("?index=0", base::cat("Range: ", c.range, "\r\n"));
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.header("Content-Range"), c.contentRange) << c.range;
    EXPECT_EQ(r.body, c.body) << c.range;
    // Compared with the expected body, not the received one, so a wrong length and a wrong body
    // are reported separately.
    EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body.size())) << c.range;
    EXPECT_EQ(r.header("Content-Disposition"), "inline; filename=\"data.txt\"") << c.range;
    // A 416 carries an error text instead of the file, so the headers that describe the file's
    // content are gone. Content-Disposition, checked above for every case, stays.
    if (c.status == 416) {
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
      EXPECT_FALSE(r.has("Last-Modified"));
      EXPECT_FALSE(r.has("Accept-Ranges"));
    } else {
      EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
    }
  }
  // An empty file ignores a range that cannot overlap it.
  const auto empty = get("?index=1", "Range: bytes=0-\r\n");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.header("Content-Length"), "0");
}

TEST_F(FileRouteTest, SeveralRangesAsMultipart) {
  const auto r = get("?index=0", "Range: bytes=20-29, 0-9\r\n");
  // Fatal, because everything below takes the boundary out of a multipart Content-Type.
  ASSERT_EQ(r.status, 206);
  const std::string type = r.header("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(type.substr(0, prefix.size()), prefix);
  const std::string boundary = type.substr(prefix.size());
  EXPECT_EQ(boundary.size(), 60u);
  // The whole body is compared, framing included: the first delimiter has no line break before it,
  // the later ones do, and the last ends in "--". The part for 20-29 comes first because it was
  // asked for first.
  EXPECT_EQ(r.body,
            base::cat("--", boundary,
                      "\r\nContent-Range: bytes 20-29/1000\r\nContent-Type: text/plain\r\n\r\n",
                      data.substr(20, 10), "\r\n--", boundary,
                      "\r\nContent-Range: bytes 0-9/1000\r\nContent-Type: text/plain\r\n\r\n",
                      data.substr(0, 10), "\r\n--", boundary, "--\r\n"));
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
}

// The multipart/byteranges body of `parts` (start, length) of `data`, as the file route sends it.
std::string multipartBody(std::string_view boundary, std::string_view type,
                          const std::vector<std::pair<std::int64_t, std::int64_t>>& parts,
                          std::string_view data, std::int64_t size) {
  std::string out;
  for (const auto& [start, length] : parts) {
    // An empty `out` marks the first part, whose delimiter has no line break before it. The last
    // byte of a range is inclusive, hence the - 1: the part {0, 15} is announced as 0-14.
    out +=
        base::cat(out.empty() ? "--" : "\r\n--", boundary, "\r\nContent-Range: bytes ", start, '-',
                  start + length - 1, '/', size, "\r\nContent-Type: ", type, "\r\n\r\n",
                  data.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length)));
  }
  return base::cat(out, "\r\n--", boundary, "--\r\n");
}

std::string boundaryOf(const testing_http::Parsed& r) {
  const std::string type = r.header("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  // With any other Content-Type the result is "", so the caller's body comparison fails with a
  // readable message; cutting a string shorter than the prefix would throw instead.
  return type.starts_with(prefix) ? type.substr(prefix.size()) : "";
}

// Overlapping or touching ranges are merged, in ascending order; ranges apart keep the order
// asked (SeveralRangesAsMultipart).
TEST_F(FileRouteTest, OverlappingRangesAreCoalesced) {
  // Exactly one of contentRange and parts is filled. In the fourth case 0-9 and 5-14 overlap and
  // become 0-14, that is {0, 15}, which sorts ahead of 100-109. In the fifth 0-9 and 10-11 only
  // touch, and still become {0, 12}. In the third, -5 is 995-999 and lies inside 990-999.
  const struct {
    std::string_view range;
    std::string contentRange;                                  // one range left
    std::vector<std::pair<std::int64_t, std::int64_t>> parts;  // several left
  } cases[] = {
      {"bytes=0-9,10-19", "bytes 0-19/1000", {}},
      {"bytes=5-5,5-5,5-5", "bytes 5-5/1000", {}},
      {"bytes=990-,-5", "bytes 990-999/1000", {}},
      {"bytes=100-109,0-9,5-14", "", {{0, 15}, {100, 10}}},
      {"bytes=30-39, 0-9, 10-11, 50-50", "", {{0, 12}, {30, 10}, {50, 1}}},
  };
  for (const auto& c : cases) {
    const auto r = get("?index=0", base::cat("Range: ", c.range, "\r\n"));
    EXPECT_EQ(r.status, 206) << c.range;
    EXPECT_EQ(r.header("Content-Range"), c.contentRange) << c.range;
    if (c.parts.empty()) {
      // Skips "bytes " and lets stoll stop at the first character that is no digit: "bytes
      // 0-19/1000" gives 0 and then 19, so 20 bytes are expected.
      const auto from = std::stoll(c.contentRange.substr(6));
      const auto to = std::stoll(c.contentRange.substr(c.contentRange.find('-') + 1));
      EXPECT_EQ(r.body, data.substr(from, to - from + 1)) << c.range;
      EXPECT_EQ(r.header("Content-Type"), "text/plain") << c.range;
    } else {
      EXPECT_EQ(r.body, multipartBody(boundaryOf(r), "text/plain", c.parts, data, 1000)) << c.range;
    }
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size())) << c.range;
  }
}

TEST_F(FileRouteTest, ConditionalRequests) {
  const std::string modified = lastModified();
  // A named tag matches nothing here, so If-Match succeeds only through "*", and only if the list
  // before it parses. If-None-Match, even when it does not match, makes If-Modified-Since ignored;
  // If-Match does the same to If-Unmodified-Since. A matching If-None-Match is 304 for GET and
  // HEAD but 412 for POST, and If-Modified-Since does not count on POST at all.
  const struct {
    std::string name, headers, method;
    int status;
  } cases[] = {
      {"same date", "If-Modified-Since: " + modified + "\r\n", "GET", 304},
      {"etag beats date", "If-Modified-Since: " + modified + "\r\nIf-None-Match: \"x\"\r\n", "GET",
       200},
      {"older date", "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n", "GET", 200},
      {"bad date", "If-Modified-Since: yesterday\r\n", "GET", 200},
      {"date on POST", "If-Modified-Since: " + modified + "\r\n", "POST", 200},
      {"none-match star", "If-None-Match: *\r\n", "GET", 304},
      {"none-match star HEAD", "If-None-Match: *\r\n", "HEAD", 304},
      {"none-match star POST", "If-None-Match: *\r\n", "POST", 412},
      {"match tag", "If-Match: \"abc\"\r\n", "GET", 412},
      {"match star", "If-Match: *\r\n", "GET", 200},
      {"match list with star", "If-Match: \"a\", W/\"b\", *\r\n", "GET", 200},
      {"match star after junk", "If-Match: junk, *\r\n", "GET", 412},
      {"unmodified since old", "If-Unmodified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n", "GET",
       412},
      {"unmodified since now", "If-Unmodified-Since: " + modified + "\r\n", "POST", 200},
      {"if-match wins", "If-Match: *\r\nIf-Unmodified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n",
       "GET", 200},
  };
  for (const auto& c : cases) {
    const std::string raw =
        exchange(companion.port(), fileRequest("?index=0", c.headers, c.method));
    const auto r = parse(raw);
    EXPECT_EQ(r.status, c.status) << c.name;
    // A 304 drops the headers that describe a body, but keeps the date the client needs to go on
    // using its copy.
    if (c.status == 304) {
      EXPECT_EQ(r.body, "") << c.name;
      EXPECT_FALSE(r.has("Content-Type")) << c.name;
      EXPECT_FALSE(r.has("Content-Length")) << c.name;
      EXPECT_EQ(r.header("Last-Modified"), modified) << c.name;
      EXPECT_TRUE(r.has("Content-Disposition")) << c.name;
    }
    if (c.status == 412) {
      EXPECT_EQ(r.body, "") << c.name;
      EXPECT_EQ(r.header("Content-Type"), "text/plain") << c.name;
    }
  }
}

TEST_F(FileRouteTest, IfRange) {
  const std::string modified = lastModified();
  // When If-Range does not match, the Range is ignored and the client gets the whole file, so it
  // cannot join new bytes to an old copy. A tag does not match, and neither does a date other than
  // the file's own.
  EXPECT_EQ(get("?index=0", "Range: bytes=0-9\r\nIf-Range: \"tag\"\r\n").status, 200);
  EXPECT_EQ(get("?index=0", "Range: bytes=0-9\r\nIf-Range: " + modified + "\r\n").status, 206);
  EXPECT_EQ(
      get("?index=0", "Range: bytes=0-9\r\nIf-Range: Sun, 06 Nov 1994 08:49:37 GMT\r\n").status,
      200);
  // On POST the If-Range is not consulted, so the same tag that gave 200 above leaves the Range in
  // force.
  EXPECT_EQ(get("?index=0", "Range: bytes=0-9\r\nIf-Range: \"tag\"\r\n", "POST").status, 206);
}

TEST_F(FileRouteTest, FilesThatChangedSinceTheyWereCatalogued) {
  // The temporary stream closes at the end of this statement, so the four bytes are on disk before
  // the request. The reply must then use the present size, 1004, while the log line still gives
  // the 1000 recorded in the catalogue.
  std::ofstream(dir.path("data.txt"), std::ios::app) << "more";
  const auto grown = get("?index=0");
  EXPECT_EQ(grown.header("Content-Length"), "1004");
  EXPECT_TRUE(
      log.contains("serving file[0] \"data.txt\" (1000 bytes) to Origin \"http://localhost:1\""));

  std::filesystem::remove(dir.path("gone.pdf"));
  std::filesystem::remove(dir.path("then a folder.md"));
  std::filesystem::create_directory(dir.path("then a folder.md"));
  // Index 2 no longer exists and index 3 is now a folder; both must look the same to the client,
  // and the Range must not turn the 404 into a 416.
  for (std::string_view index : {"?index=2", "?index=3"}) {
    const std::string raw = exchange(companion.port(), fileRequest(index, "Range: bytes=0-0\r\n"));
    const auto r = parse(raw);
    EXPECT_EQ(r.status, 404) << index;
    EXPECT_EQ(r.body, "404 page not found\n");
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_TRUE(r.has("Content-Disposition"));
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "http://localhost:1");
    EXPECT_FALSE(r.has("Last-Modified"));
  }
  // The line is logged even though the file could not be sent, with its catalogued size, so it
  // records the request and not a completed transfer.
  EXPECT_TRUE(
      log.contains("serving file[2] \"gone.pdf\" (1 bytes) to Origin \"http://localhost:1\""));
}

TEST(FileRouteLarge, AFileThatShrinksWhileSentEndsTheConnection) {
  TempDir dir;
  const std::string big = dir.write("big.bin", std::string(32 << 20, 'b'));
  RunningCompanion companion({big});
  testing_http::Connection c(companion.port());
  c.send(fileRequest("?index=0", "", "GET"));
  // The reply has begun; the rest waits in socket buffers far smaller than the file.
  std::string raw = c.receive();
  // The head, with its promise of 32 MiB, must be out before the file is cut; otherwise the reply
  // could simply announce the smaller size.
  ASSERT_FALSE(raw.empty());
  std::filesystem::resize_file(big, 1 << 20);
  raw += c.readToEnd(std::chrono::seconds(10));
  const auto r = parse(raw);
  // The length already announced cannot be taken back, so closing the connection is the way to
  // tell the client that the body is short.
  EXPECT_EQ(r.header("Content-Length"), std::to_string(32 << 20));
  EXPECT_LT(r.body.size(), static_cast<std::size_t>(32 << 20));
  EXPECT_TRUE(c.closedByPeer());
}

TEST(FileRouteLarge, APeerLeavingMidDownloadHarmsNothing) {
  TempDir dir;
  RunningCompanion companion({dir.write("big.bin", std::string(16 << 20, 'b'))});
  for (int i = 0; i < 3; ++i) {
    testing_http::Connection c(companion.port());
    c.send(fileRequest("?index=0"));
    // Waiting for the first bytes makes sure the client leaves during a transfer and not before it
    // starts.
    EXPECT_FALSE(c.receive().empty());
    c.close();  // with most of the body still to come
  }
  // A two-byte range is enough to show that the companion still answers, without another 16 MiB
  // transfer.
  EXPECT_EQ(parse(exchange(companion.port(), fileRequest("?index=0", "Range: bytes=0-1\r\n"))).body,
            "bb");
}

// Many downloads ended by their clients at the same moment, some with a reset: the companion
// serves on as before.
TEST(FileRouteLarge, ManyDownloadsEndedAtOnceHarmNothing) {
  TempDir dir;
  RunningCompanion companion({dir.write("big.bin", std::string(16 << 20, 'b'))});
  std::vector<std::unique_ptr<testing_http::Connection>> downloads;
  for (int i = 0; i < 40; ++i) {
    downloads.push_back(std::make_unique<testing_http::Connection>(companion.port()));
    downloads.back()->send(fileRequest("?index=0"));
  }
  // All forty must have begun before the first is ended, so that the endings below hit transfers
  // in progress.
  for (auto& d : downloads) ASSERT_FALSE(d->receive().empty());
  for (std::size_t i = 0; i < downloads.size(); ++i) {
    // Odd positions reset and even ones close, twenty of each, interleaved so that both kinds of
    // ending arrive together.
    if (i % 2) {
      downloads[i]->reset();
    } else {
      downloads[i]->close();
    }
  }
  EXPECT_EQ(parse(exchange(companion.port(), fileRequest("?index=0", "Range: bytes=0-1\r\n"))).body,
            "bb");
}

// Offsets past 2^32 must survive every step: the range, the reads at 64-bit offsets, and a
// read that crosses the boundary. The file takes a few bytes of disk, not 4 GiB.
TEST(FileRouteLarge, RangesBeyondFourGiB) {
  constexpr std::int64_t k4GiB = std::int64_t{1} << 32;
  // The range is 200,000 bytes long, half of it on each side of 2^32. Cut to 32 bits, `to` would
  // become 99,999 and fall below `from`.
  constexpr std::int64_t from = k4GiB - 100000, to = k4GiB + 99999, size = k4GiB + 200000;
  // "<before>" is eight bytes long and ends right at the boundary where "<after>" starts, so a
  // read that goes wrong there shows. "range ends" fills the last ten bytes of the range.
  const std::vector<std::pair<std::int64_t, std::string>> pieces = {
      {from, "range starts"}, {k4GiB - 8, "<before>"}, {k4GiB, "<after>"},
      {to - 9, "range ends"}, {size - 4, "END!"},
  };
  TempDir dir;
  const std::string path = dir.path("huge.bin");
  ASSERT_TRUE(testing_files::writeSparseFile(path, size, pieces));
  RunningCompanion companion({path});

  std::string across(to - from + 1, '\0');
  for (const auto& [offset, bytes] : pieces) {
    // The gaps of a sparse file read as zeros, so the expected bytes are zeros with the markers
    // laid over them. "END!" lies past `to` and is left out; the suffix range checks it.
    if (offset >= from && offset <= to) across.replace(offset - from, bytes.size(), bytes);
  }
  const struct {
    std::string range, contentRange, body;
  } cases[] = {
      {base::cat("bytes=", from, "-", to), base::cat("bytes ", from, "-", to, "/", size), across},
      {"bytes=-4", base::cat("bytes ", size - 4, "-", size - 1, "/", size), "END!"},
  };
  for (const auto& c : cases) {
    const auto r = parse(
        exchange(companion.port(), fileRequest("?index=0", base::cat("Range: ", c.range, "\r\n"))));
    EXPECT_EQ(r.status, 206) << c.range;
    EXPECT_EQ(r.header("Content-Range"), c.contentRange) << c.range;
    EXPECT_EQ(r.body.size(), c.body.size()) << c.range;
    EXPECT_TRUE(r.body == c.body) << c.range;  // no dump of 200 kB on failure
  }
}

// Readers that stop reading hold their downloads open for as long as they like; the others must
// not wait for them. (TransmitFile would queue every transfer after the second on client
// editions of Windows.)
TEST(FileRouteLarge, DownloadsLeftUnreadHoldNoOtherBack) {
  TempDir dir;
  RunningCompanion companion({dir.write("big.bin", std::string(32 << 20, 'b')),
                              dir.write("small.bin", std::string(1 << 20, 's'))});
  // Keeps the four connections open and unread until the test ends; letting one go would end its
  // download and free whatever it holds.
  std::vector<std::unique_ptr<testing_http::Connection>> stalled;
  for (int i = 0; i < 4; ++i) {
    stalled.push_back(std::make_unique<testing_http::Connection>(companion.port()));
    stalled.back()->send(fileRequest("?index=0"));
    // Its reply has begun; the rest waits for a reader that never comes.
    ASSERT_FALSE(stalled.back()->receive().empty()) << i;
  }
  const auto r = parse(exchange(companion.port(), fileRequest("?index=1")));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), static_cast<std::size_t>(1 << 20));
  // The stalled file is all 'b', so a single byte from the wrong download would be found.
  EXPECT_EQ(r.body.find_first_not_of('s'), std::string::npos);
}

// At most 200 ranges, counted once coalesced, are sent as parts; past that the file goes whole.
TEST(FileRouteLarge, ManyRangesAreCapped) {
  // Large enough that 16,000 parts of one byte, as asked, would be no larger than the file.
  std::string data(4 << 20, '\0');
  // A part of one byte takes about 129 bytes with its heads, so 16,000 of them come to some 2.1
  // million, below the file's 4,194,304; the size rule therefore does not decide these cases, the
  // cap does.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  TempDir dir;
  RunningCompanion companion({dir.write("cap.txt", data)});
  // n single bytes two apart, from `from`, plus `extra`.
  auto ranges = [](int n, std::string_view extra = "") {
    std::string out = "Range: bytes=";
    // Only even offsets are asked for: three ranges give 0-0,2-2,4-4. The byte left out between
    // neighbours keeps them from touching and being merged.
    for (int i = 0; i < n; ++i) out += base::cat(i == 0 ? "" : ",", 2 * i, '-', 2 * i);
    return base::cat(out, extra, "\r\n");
  };
  std::vector<std::pair<std::int64_t, std::int64_t>> parts;
  // The parts that ranges(200) asks for. The last is 398-398, so the extra ",398-398" below
  // repeats it and merges away, leaving 200 of the 201.
  for (int i = 0; i < 200; ++i) parts.emplace_back(2 * i, 1);

  const struct {
    std::string name, range;
    int status;
  } cases[] = {
      {"200 ranges", ranges(200), 206},
      {"201 ranges", ranges(201), 200},
      {"201 asked, 200 once coalesced", ranges(200, ",398-398"), 206},
      {"16,000 asked, one once coalesced",
       base::cat(
           "Range: bytes=0-0",
           [] {
             std::string more;
             for (int i = 1; i < 16000; ++i) more += ",0-0";
             return more;
           }(),
           "\r\n"),
       206},
  };
  for (const auto& c : cases) {
    const auto r = parse(exchange(companion.port(), fileRequest("?index=0", c.range)));
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size())) << c.name;
    if (c.status == 200) {
      EXPECT_TRUE(r.body == data) << c.name;
      EXPECT_FALSE(r.has("Content-Range")) << c.name;
    } else if (c.range.size() > 64000) {
      // Only the 16,000-range case has a header this long: 16 characters up to the first 0-0,
      // 15,999 times 4 for the rest and 2 for the line end make 64,014.
      EXPECT_EQ(r.header("Content-Range"), "bytes 0-0/4194304") << c.name;
      EXPECT_TRUE(r.body == "a") << c.name;
    } else {
      EXPECT_TRUE(r.body == multipartBody(boundaryOf(r), "text/plain", parts, data, 4 << 20))
          << c.name;
    }
  }
}

// A sparse file as large as a temporary folder allows, up to 2^62 bytes (tmpfs takes that much;
// ext4 stops at 16 TiB), with "ABC" at its start and "XYZ" at its end; removed afterwards.
class HugeFile {
 public:
  explicit HugeFile(const TempDir& dir) {
    const std::string shm = "/dev/shm";
    std::vector<std::string> paths = {dir.path("huge.bin")};
    std::error_code ec;
    if (std::filesystem::is_directory(shm, ec)) {
      // /dev/shm is tried first. It is shared by the whole machine, unlike the test's own folder,
      // so the clock value keeps the names of different runs apart.
      paths.insert(paths.begin(),
                   base::cat(shm, "/quenlark-test-huge-",
                             std::chrono::steady_clock::now().time_since_epoch().count()));
    }
    for (const std::string& path : paths) {
      // Largest first, and every size in one folder before the next folder is tried. The second is
      // 64 KiB short of 16 TiB, to stay under a limit at that size.
      for (const std::int64_t size : {std::int64_t{1} << 62, (std::int64_t{1} << 44) - (1 << 16),
                                      std::int64_t{1} << 40, std::int64_t{1} << 34}) {
        if (testing_files::writeSparseFile(path, size, {{0, "ABC"}, {size - 3, "XYZ"}})) {
          path_ = path;
          size_ = size;
          return;
        }
      }
      // A failed attempt may leave a file behind; it is removed before the next folder is tried.
      std::filesystem::remove(TempDir::utf8Path(path), ec);
    }
  }
  ~HugeFile() {
    std::error_code ignored;
    // The file may lie outside the test's folder, so it has to be removed here. Errors go into
    // `ignored` because a destructor must not throw.
    if (!path_.empty()) std::filesystem::remove(TempDir::utf8Path(path_), ignored);
  }
  const std::string& path() const { return path_; }  // "" when none could be made
  std::int64_t size() const { return size_; }

 private:
  std::string path_;
  std::int64_t size_ = 0;
};

// Sums of ranges that would pass 2^63 are caught, not wrapped: the reply's length is the bytes
// that follow it, whatever the file's size.
TEST(FileRouteLarge, RangeSumsOfAHugeFile) {
  TempDir dir;
  // Declared after dir and before the companion, so that the companion is gone when the file is
  // removed, and the file when the folder is.
  const HugeFile huge(dir);
  ASSERT_FALSE(huge.path().empty());
  const std::int64_t size = huge.size();
  // The size depends on the machine's file systems, and with it whether the sums below really come
  // near 2^63.
  std::cout << "a sparse file of " << size << " bytes\n";
  RunningCompanion companion({huge.path()});

  // More bytes asked than the file holds: the file whole, whose head alone is read here.
  for (const std::string range : {"bytes=0-,0-,0-", "bytes=0-,1-", "bytes=-1,0-"}) {
    testing_http::Connection c(companion.port());
    c.send(fileRequest("?index=0", base::cat("Range: ", range, "\r\n")));
    const auto r = parse(c.readResponse(true));
    EXPECT_EQ(r.status, 200) << range;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(size)) << range;
    EXPECT_FALSE(r.has("Content-Range")) << range;
    // Drops the connection with the body unread, since reading up to 2^62 bytes is out of the
    // question.
    c.reset();
  }
  const std::string ends = "ABCXYZ";
  const std::string type = "application/octet-stream";
  // An empty body marks the case that is answered in two parts and checked separately below.
  const struct {
    std::string range, contentRange, body;
  } cases[] = {
      {"bytes=0-0,1-1,2-2", "bytes 0-2/" + std::to_string(size), "ABC"},
      {base::cat("bytes=", size - 3, "-,", size - 2, "-"),
       base::cat("bytes ", size - 3, "-", size - 1, "/", size), "XYZ"},
      {"bytes=0-0,-1", "", ""},
  };
  for (const auto& c : cases) {
    const auto r = parse(
        exchange(companion.port(), fileRequest("?index=0", base::cat("Range: ", c.range, "\r\n"))));
    EXPECT_EQ(r.status, 206) << c.range;
    EXPECT_EQ(r.header("Content-Range"), c.contentRange) << c.range;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size())) << c.range;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.range;
      continue;
    }
    // The two parts, each with its 19-digit Content-Range, laid out as if the file were "ABCXYZ".
    std::string expected = multipartBody(boundaryOf(r), type, {{0, 1}, {5, 1}}, ends, 6);
    const std::string small = base::cat("5-5/6");
    // In the six-byte model the last byte is 5-5/6; here it gets its real place. For a file of
    // 2^62 bytes that is 4611686018427387903-4611686018427387903/4611686018427387904. The first
    // part keeps its 0-0 and needs only the real size.
    expected.replace(expected.find(small), small.size(),
                     base::cat(size - 1, '-', size - 1, '/', size));
    const std::string first = "0-0/6";
    expected.replace(expected.find(first), first.size(), base::cat("0-0/", size));
    EXPECT_EQ(r.body, expected);
  }
}

}  // namespace
