// A raw HTTP/1.1 client for tests: sends bytes exactly as given and returns the bytes received,
// with a time limit on every wait so a broken server fails a test instead of hanging it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testing_http {

using namespace std::chrono_literals;

// How long a wait for something that should come may last before the test fails. Far beyond what
// any answer takes, even from Wine on a machine busy with builds: only a broken server reaches it.
inline constexpr std::chrono::milliseconds kAnswerWait = 30s;

class Connection {
 public:
  explicit Connection(std::uint16_t port);
  ~Connection();
  bool connected() const;

  void send(std::string_view bytes);
  // One response: head, then a Content-Length body unless `head` (HEAD request) or the status
  // has none. Returns "" if nothing complete arrives within `wait`.
  std::string readResponse(bool head = false, std::chrono::milliseconds wait = kAnswerWait);
  // Everything until the server closes, or until `wait` has passed.
  std::string readToEnd(std::chrono::milliseconds wait = kAnswerWait);
  // True when the server closed the connection within `wait` (no further bytes).
  bool closedByPeer(std::chrono::milliseconds wait = kAnswerWait);
  // Whatever is received within `wait` (waiting for the first bytes only); "" if nothing came.
  std::string receive(std::chrono::milliseconds wait = kAnswerWait);
  void close();
  // Closes with a reset (SO_LINGER 0) instead of an orderly end.
  void reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A listening socket on 127.0.0.1 that another process reports to: it connects, sends a few
// bytes and closes.
class Inbox {
 public:
  Inbox();
  ~Inbox();
  std::uint16_t port() const;
  // What the next connection sent before it closed; "" if none came within `wait`.
  std::string next(std::chrono::milliseconds wait = kAnswerWait);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether nobody serves `port` any more: a connection is refused, or is closed without a byte in
// answer to a request. The second is what a listener closed a moment ago can still give under
// Wine, which completes a handshake while the accept the closed socket had pending is cancelled.
bool nobodyListens(std::uint16_t port);

// Sends `bytes` to the inbox on `port` and closes; false if it could not connect.
bool report(std::uint16_t port, std::string_view bytes);

// Reads an event stream: the response head, then the body with chunked coding removed (or as is
// for HTTP/1.0), split into events at blank lines.
class EventReader {
 public:
  explicit EventReader(Connection& c, bool chunked = true) : c_(c), chunked_(chunked) {}
  std::string head(std::chrono::milliseconds wait = kAnswerWait);  // "" on timeout
  std::string next(std::chrono::milliseconds wait = kAnswerWait);  // one whole event, "" on timeout

 private:
  void decode();
  Connection& c_;
  bool chunked_;
  std::string raw_, body_;
  bool headDone_ = false;
};

// The parts of a request as a page's browser sends it. The bytes are: the request line, a Host
// header, the Origin header unless `origin` is empty, `headers` as given (each line ending in
// CRLF), "Connection: close" unless `keepOpen`, and the blank line.
struct RequestParts {
  std::string_view method = "GET";
  std::string_view target = "/";
  std::string_view origin = "";
  std::string_view headers = "";
  bool keepOpen = false;
  std::string_view version = "HTTP/1.1";
};
std::string request(const RequestParts& parts);

// Sends one request on a new connection and reads until the server closes.
std::string exchange(std::uint16_t port, std::string_view request);

// Asks the companion on `port` to open `path` as a local program does (a Host naming the port,
// no Origin), on a new connection, and returns the whole response.
std::string openPath(std::uint16_t port, std::string_view path);

struct Parsed {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(std::string_view name) const;  // "" when absent
  bool has(std::string_view name) const;
};
Parsed parse(std::string_view raw);

// The response with its Date header line removed, for byte-for-byte comparisons.
std::string withoutDate(std::string_view raw);

}  // namespace testing_http
