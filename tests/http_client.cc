/*
 * Talks to loopback TCP sockets on the calling thread: a receive starts an asynchronous operation
 * and runs a private io_context until it finishes or the time is up. What a Connection receives
 * collects in one buffer, from which its reading methods take their share, so bytes left by one
 * call are the first the next one sees. EventReader builds on that to undo chunked coding and cut
 * out events. The free functions compose requests, run whole exchanges and split responses into
 * status, headers and body.
 */
#include "http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <functional>

#include "base/text.h"
#include "base/url.h"

namespace testing_http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Connection::Impl {
  asio::io_context io;
  tcp::socket socket{io};
  std::string pending;  // received and not yet returned
  // Set by any read error, a reset included, but not by a timeout, so a caller can tell a closed
  // connection from a slow one.
  bool eof = false;
  bool ok = false;

  // Reads more into `pending`; false on timeout or end of stream.
  bool readMore(std::chrono::milliseconds wait) {
    if (eof) return false;
    char buf[16384];
    bool done = false;
    std::size_t got = 0;
    boost::system::error_code result;
    // The handler writes to locals of this call, so the operation must have finished before
    // readMore returns.
    socket.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
      done = true;
      result = ec;
      got = n;
    });
    // A context that has run out of work stays stopped; without restart() the next run would
    // return at once.
    io.restart();
    io.run_for(wait);
    if (!done) {
      // Timed out: cancel, then run the context until the aborted handler has been called, while
      // buf and the other locals still exist. If the read completed just before the cancel, got is
      // above 0 and its bytes are kept.
      socket.cancel();
      io.restart();
      io.run();
      if (got == 0) return false;
    }
    pending.append(buf, got);
    if (result) eof = true;
    return got > 0;
  }
};

struct Inbox::Impl {
  asio::io_context io;
  // Port 0 lets the system pick a free one, which port() reads back. The socket listens from
  // construction on, so a sender may connect before next() is called.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
};

Inbox::Inbox() : impl_(std::make_unique<Impl>()) {}
Inbox::~Inbox() = default;

std::uint16_t Inbox::port() const {
  return impl_->acceptor.local_endpoint().port();
}

// Takes one connection. The deadline is shared by the accept and the reading; if it passes while
// reading, what has arrived so far is returned.
std::string Inbox::next(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  tcp::socket socket(impl_->io);
  bool accepted = false;
  impl_->acceptor.async_accept(socket, [&](boost::system::error_code ec) { accepted = !ec; });
  impl_->io.restart();
  impl_->io.run_until(deadline);
  if (!accepted) {
    impl_->acceptor.cancel();
    impl_->io.restart();
    impl_->io.run();
    return "";
  }
  std::string got;
  char buf[4096];
  // Each handler starts the next read until an error, normally end of stream, leaves the context
  // without work and ends run_until early.
  std::function<void()> readSome = [&] {
    socket.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
      got.append(buf, n);
      if (!ec) readSome();
    });
  };
  readSome();
  impl_->io.restart();
  impl_->io.run_until(deadline);
  // Closing aborts a read still waiting at the deadline, and the final run lets its handler finish
  // before got and buf go away.
  socket.close();
  impl_->io.restart();
  impl_->io.run();
  return got;
}

bool nobodyListens(std::uint16_t port) {
  Connection c(port);
  if (!c.connected()) return true;
  c.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  // readToEnd() also returns "" when a server stays silent for the whole wait, so
  // closedByPeer(0ms) checks that the end was really seen, without waiting again.
  return c.readToEnd().empty() && c.closedByPeer(0ms);
}

bool report(std::uint16_t port, std::string_view bytes) {
  Connection c(port);
  if (!c.connected()) return false;
  c.send(bytes);
  c.close();
  return true;
}

Connection::Connection(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  boost::system::error_code ec;
  // A refused connection is an expected result here: it is kept for connected() instead of thrown.
  impl_->socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
  impl_->ok = !ec;
}

Connection::~Connection() = default;

bool Connection::connected() const {
  return impl_->ok;
}

void Connection::send(std::string_view bytes) {
  boost::system::error_code ec;
  asio::write(impl_->socket, asio::buffer(bytes.data(), bytes.size()), ec);
}

// Bytes beyond the response stay in pending for the next call, which keeps several responses on
// one connection apart. On a timeout nothing is removed.
std::string Connection::readResponse(bool head, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
  };
  std::size_t headEnd;
  while ((headEnd = impl_->pending.find("\r\n\r\n")) == std::string::npos) {
    if (left().count() <= 0 || !impl_->readMore(left())) return "";
  }
  headEnd += 4;
  const Parsed p = parse(std::string_view(impl_->pending).substr(0, headEnd));
  std::size_t bodyLength = 0;
  // These have no body even if a length is given: a HEAD answer may say 246 with nothing after it,
  // and waiting for those bytes would use up the time.
  const bool noBody = head || p.status == 204 || p.status == 304 || p.status < 200;
  if (!noBody && p.has("Content-Length")) bodyLength = std::stoull(p.header("Content-Length"));
  while (impl_->pending.size() < headEnd + bodyLength) {
    if (left().count() <= 0 || !impl_->readMore(left())) return "";
  }
  std::string response = impl_->pending.substr(0, headEnd + bodyLength);
  impl_->pending.erase(0, headEnd + bodyLength);
  return response;
}

std::string Connection::readToEnd(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!impl_->eof) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    impl_->readMore(left);
  }
  return std::exchange(impl_->pending, {});
}

bool Connection::closedByPeer(std::chrono::milliseconds wait) {
  // Bytes that arrive meanwhile are discarded, so read what matters first.
  readToEnd(wait);
  return impl_->eof;
}

std::string Connection::receive(std::chrono::milliseconds wait) {
  // Buffered bytes are returned without touching the socket.
  if (impl_->pending.empty()) impl_->readMore(wait);
  return std::exchange(impl_->pending, {});
}

void Connection::close() {
  boost::system::error_code ignored;
  impl_->socket.shutdown(tcp::socket::shutdown_both, ignored);
  impl_->socket.close(ignored);
}

void Connection::reset() {
  boost::system::error_code ignored;
  // Must be set before close(), which then drops unsent data and resets the connection.
  impl_->socket.set_option(asio::socket_base::linger(true, 0), ignored);
  impl_->socket.close(ignored);
}

std::string EventReader::head(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::size_t end;
  while ((end = raw_.find("\r\n\r\n")) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return "";
    raw_ += c_.receive(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
  }
  std::string h = raw_.substr(0, end + 4);
  // What follows the blank line is already body and stays in raw_ for decode().
  raw_.erase(0, end + 4);
  headDone_ = true;
  return h;
}

void EventReader::decode() {
  if (!chunked_) {
    body_ += raw_;
    raw_.clear();
    return;
  }
  // Moves whole chunks only. For "5\r\nhello\r\n" lineEnd is 1 and size 5, so 1+2+5+2 = 10 bytes
  // must be there; with fewer, raw_ waits for more. Sizes are hexadecimal.
  for (;;) {
    const std::size_t lineEnd = raw_.find("\r\n");
    if (lineEnd == std::string::npos) return;
    const std::size_t size = std::stoul(raw_.substr(0, lineEnd), nullptr, 16);
    if (raw_.size() < lineEnd + 2 + size + 2) return;
    body_ += raw_.substr(lineEnd + 2, size);
    raw_.erase(0, lineEnd + 2 + size + 2);
  }
}

std::string EventReader::next(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  if (!headDone_ && head(wait).empty()) return "";
  for (;;) {
    // Decoding comes before receiving, so events that arrived together are returned one by one
    // without a wait.
    decode();
    const std::size_t end = body_.find("\n\n");
    if (end != std::string::npos) {
      std::string event = body_.substr(0, end + 2);
      body_.erase(0, end + 2);
      return event;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return "";
    raw_ += c_.receive(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
  }
}

std::string request(const RequestParts& parts) {
  std::string out =
      base::cat(parts.method, ' ', parts.target, ' ', parts.version, "\r\nHost: 127.0.0.1\r\n");
  if (!parts.origin.empty()) out += base::cat("Origin: ", parts.origin, "\r\n");
  out += parts.headers;
  if (!parts.keepOpen) out += "Connection: close\r\n";
  return out + "\r\n";
}

std::string exchange(std::uint16_t port, std::string_view request) {
  Connection c(port);
  c.send(request);
  return c.readToEnd();
}

std::string openPath(std::uint16_t port, std::string_view path) {
  // Qualified because a std::string argument also brings in std::exchange, which could match
  // better.
  return testing_http::exchange(
      port, base::cat("GET /plix/open?path=", base::queryEscape(path),
                      " HTTP/1.1\r\nHost: 127.0.0.1:", port, "\r\nConnection: close\r\n\r\n"));
}

std::string Parsed::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (base::equalsIgnoreCase(n, name)) return v;
  }
  return "";
}

bool Parsed::has(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (base::equalsIgnoreCase(n, name)) return true;
  }
  return false;
}

Parsed parse(std::string_view raw) {
  Parsed p;
  const std::size_t headEnd = raw.find("\r\n\r\n");
  // An incomplete head gives status 0 and no headers.
  if (raw.size() < 12 || headEnd == std::string_view::npos) return p;
  // "HTTP/1.1 " takes 9 characters, so the three digits sit at 9 to 11, hence the minimum of 12.
  p.status = std::stoi(std::string(raw.substr(9, 3)));
  std::size_t line = raw.find("\r\n") + 2;
  while (line < headEnd) {
    const std::size_t end = raw.find("\r\n", line);
    const std::string_view field = raw.substr(line, end - line);
    const std::size_t colon = field.find(':');
    p.headers.emplace_back(std::string(field.substr(0, colon)),
                           std::string(base::trimBlanks(field.substr(colon + 1))));
    line = end + 2;
  }
  p.body = std::string(raw.substr(headEnd + 4));
  return p;
}

std::string withoutDate(std::string_view raw) {
  std::string out(raw);
  const std::size_t at = out.find("\r\nDate: ");
  // Erases from the CRLF before Date up to the next one, which then ends the preceding line:
  // "A\r\nDate: x\r\nB" becomes "A\r\nB".
  if (at != std::string::npos) out.erase(at, out.find("\r\n", at + 2) - at);
  return out;
}

}  // namespace testing_http
