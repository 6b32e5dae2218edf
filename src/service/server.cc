#include "service/server.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/duration.h"
#include "base/logger.h"
#include "base/text.h"
#include "platform/system.h"
#include "service/file_sender.h"
#include "service/http_date.h"

namespace service {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kHeaderLimit = 64 * 1024;
// A request body is read and thrown away; past this much the connection is closed after the
// reply instead of reading on.
constexpr std::size_t kDiscardLimit = 256 * 1024;
constexpr std::size_t kReadChunk = 8 * 1024;
constexpr auto kNewConnectionGrace = std::chrono::seconds(5);

// The Date header, formatted once per second.
std::string currentDate() {
  thread_local std::time_t cachedAt = 0;
  thread_local std::string cached;
  const std::time_t now = std::time(nullptr);
  if (now != cachedAt) {
    cachedAt = now;
    cached = formatHttpDate(now);
  }
  return cached;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits a request target into its decoded path and raw query; false when it is not a path
// (origin form, or absolute form whose authority is dropped) or holds a bad escape.
bool splitTarget(std::string_view target, std::string& path, std::string& query) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    const std::size_t authority = target.find("//") + 2;
    const std::size_t slash = target.find_first_of("/?", authority);
    target = slash == std::string_view::npos ? "/" : target.substr(slash);
    if (target.front() == '?') return false;
  }
  if (target.empty() || target.front() != '/') return false;
  const std::size_t q = target.find('?');
  const std::string_view rawPath = target.substr(0, q);
  query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
  path.clear();
  for (std::size_t i = 0; i < rawPath.size(); ++i) {
    if (rawPath[i] != '%') {
      path += rawPath[i];
      continue;
    }
    if (i + 2 >= rawPath.size() || hexDigit(rawPath[i + 1]) < 0 || hexDigit(rawPath[i + 2]) < 0) {
      return false;
    }
    path += static_cast<char>(hexDigit(rawPath[i + 1]) * 16 + hexDigit(rawPath[i + 2]));
    i += 2;
  }
  return true;
}

bool hasNoBody(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  class Session;

  explicit Impl(Handler h) : handler(std::move(h)), acceptor(io) {}

  Handler handler;

  // Declared before the io_context: sessions that it destroys still unregister here.
  std::mutex mu;  // guards what follows up to `stopping`
  std::condition_variable sessionsChanged;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  bool shuttingDown = false;
  bool destroyed = false;
  std::vector<std::thread> threads;   // the pool besides the thread that called serve()
  std::atomic<bool> stopping{false};  // mirrors shuttingDown for the sessions' fast checks

  asio::io_context io;
  tcp::acceptor acceptor;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};

  void accept();
  void onAccept(boost::system::error_code ec, tcp::socket socket);
  void acceptLater(std::chrono::milliseconds delay);
  std::chrono::milliseconds acceptBackoff{0};
  std::optional<asio::steady_timer> acceptRetry;

  // Asks every session to close if idle; true when none is left.
  bool closeIdle();
};

class Server::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  enum class State { New, Active, Idle };

  Session(Impl& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), createdAt_(SteadyClock::now()) {}

  ~Session() {
    std::lock_guard lock(server_.mu);
    server_.sessions.erase(this);
    server_.sessionsChanged.notify_all();
  }

  void start() { waitForRequest(); }

  // Runs on the session's strand.
  void closeIfIdle() {
    const bool idle =
        state_ == State::Idle ||
        (state_ == State::New && SteadyClock::now() - createdAt_ >= kNewConnectionGrace);
    if (idle) close();
  }

  asio::any_io_executor executor() { return socket_.get_executor(); }

 private:
  void waitForRequest() {
    if (buffer_.size() > 0) {
      state_ = State::Active;
      readHeader();
      return;
    }
    socket_.async_read_some(
        buffer_.prepare(kReadChunk),
        [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
          self->onFirstBytes(ec, n);
        });
  }

  void onFirstBytes(boost::system::error_code ec, std::size_t n) {
    if (ec) return close();
    buffer_.commit(n);
    state_ = State::Active;
    readHeader();
  }

  void readHeader() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(boost::none);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                              self->onHeader(ec);
                            });
  }

  void onHeader(boost::system::error_code ec) {
    if (ec == http::error::end_of_stream || ec == asio::error::eof) return close();
    if (ec == http::error::header_limit) return refuse("431 Request Header Fields Too Large");
    if (ec == asio::error::operation_aborted || ec == asio::error::connection_reset) return close();
    if (ec) return refuse("400 Bad Request");
    discarded_ = 0;
    closeAfter_ = false;
    const auto& req = parser_->get();
    if (!parser_->is_done() && boost::beast::iequals(req[http::field::expect], "100-continue")) {
      // The body is never read, so the client is not invited to send it.
      closeAfter_ = true;
      return handle();
    }
    readBody();
  }

  void readBody() {
    if (parser_->is_done()) return handle();
    auto& body = parser_->get().body();
    body.data = discard_;
    body.size = sizeof discard_;
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                       self->onBody(ec);
                     });
  }

  void onBody(boost::system::error_code ec) {
    if (ec == http::error::need_buffer) ec = {};
    if (ec == asio::error::operation_aborted) return close();
    if (ec) return refuse("400 Bad Request");
    discarded_ += sizeof discard_ - parser_->get().body().size;
    if (discarded_ > kDiscardLimit && !parser_->is_done()) {
      closeAfter_ = true;
      return handle();
    }
    readBody();
  }

  // Builds our request from the parsed header; false when the target is not usable.
  bool makeRequest(Request& request) {
    const auto& req = parser_->get();
    request.method.assign(req.method_string());
    request.target.assign(req.target());
    request.version = req.version() == 10 ? 10 : 11;
    for (const auto& field : req) request.headers.add(field.name_string(), field.value());
    return splitTarget(request.target, request.path, request.query);
  }

  void handle() {
    Request request;
    if (!makeRequest(request)) return refuse("400 Bad Request");
    keepAlive_ = parser_->get().keep_alive() && !closeAfter_;
    head_ = request.method == "HEAD";
    Response response;
    try {
      server_.handler(response, request);
    } catch (const std::exception& e) {
      base::logLine(base::cat("request handler failed: ", e.what()));
      response = Response();
      response.status = 500;
      response.headers.set("Content-Type", "text/plain; charset=utf-8");
      response.body = "500 Internal Server Error\n";
    }
    parser_.reset();
    write(std::move(response), request.version);
  }

  void write(Response response, unsigned requestVersion) {
    if (server_.stopping) keepAlive_ = false;
    res_ = {};
    res_.version(11);
    res_.result(static_cast<unsigned>(response.status));
    for (const auto& f : response.headers.list()) res_.insert(f.name, f.value);
    res_.set(http::field::date, currentDate());
    fileBody_.reset();
    if (!hasNoBody(response.status)) {
      if (response.file) {
        fileBody_ = std::move(response.file);
        res_.content_length(static_cast<std::uint64_t>(fileBody_->length()));
      } else {
        res_.content_length(response.body.size());
        res_.body() = std::move(response.body);
      }
    }
    if (!keepAlive_) {
      res_.set(http::field::connection, "close");
    } else if (requestVersion == 10) {
      res_.set(http::field::connection, "keep-alive");
    }
    serializer_.emplace(res_);
    auto done = [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
      self->onWrite(ec);
    };
    if (head_ || hasNoBody(response.status)) {
      fileBody_.reset();
      http::async_write_header(socket_, *serializer_, std::move(done));
    } else if (fileBody_) {
      http::async_write_header(
          socket_, *serializer_,
          [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
            if (ec) return self->close();
            self->sendSlice(0);
          });
    } else {
      http::async_write(socket_, *serializer_, std::move(done));
    }
  }

  // The file body, slice by slice: each slice's head text, then its bytes straight from the file.
  void sendSlice(std::size_t i) {
    auto self = shared_from_this();
    if (i == fileBody_->slices.size()) {
      if (fileBody_->tail.empty()) return onWrite({});
      return asio::async_write(
          socket_, asio::buffer(fileBody_->tail),
          [self](boost::system::error_code ec, std::size_t) { self->onWrite(ec); });
    }
    const auto& slice = fileBody_->slices[i];
    auto sendBytes = [self, i](boost::system::error_code ec, std::size_t) {
      if (ec) return self->close();
      const auto& slice = self->fileBody_->slices[i];
      asyncSendFile(self->socket_, *self->fileBody_->file, slice.offset, slice.length,
                    [self, i](boost::system::error_code ec, std::int64_t sent) {
                      // A file that shrank leaves the reply short of its length: the only
                      // honest end is to close the connection.
                      if (ec || sent < self->fileBody_->slices[i].length) return self->close();
                      self->sendSlice(i + 1);
                    });
    };
    if (slice.head.empty()) return sendBytes({}, 0);
    asio::async_write(socket_, asio::buffer(slice.head), std::move(sendBytes));
  }

  void onWrite(boost::system::error_code ec) {
    serializer_.reset();
    fileBody_.reset();  // closes the file
    if (ec || !keepAlive_ || server_.stopping) return close();
    state_ = buffer_.size() > 0 ? State::Active : State::Idle;
    waitForRequest();
  }

  // Answers a request that could not be read with a fixed reply, then closes.
  void refuse(std::string_view statusLine) {
    parser_.reset();
    auto text = std::make_shared<std::string>(base::cat(
        "HTTP/1.1 ", statusLine,
        "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n", statusLine));
    asio::async_write(socket_, asio::buffer(*text),
                      [self = shared_from_this(), text](boost::system::error_code, std::size_t) {
                        self->close();
                      });
  }

  void close() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
  }

  Impl& server_;
  tcp::socket socket_;
  SteadyClock::time_point createdAt_;
  State state_ = State::New;
  boost::beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  http::response<http::string_body> res_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
  std::optional<FileBody> fileBody_;
  std::size_t discarded_ = 0;
  bool closeAfter_ = false;
  bool keepAlive_ = true;
  bool head_ = false;
  char discard_[kReadChunk];
};

void Server::Impl::accept() {
  acceptor.async_accept(asio::make_strand(io),
                        [self = shared_from_this()](boost::system::error_code ec, tcp::socket s) {
                          self->onAccept(ec, std::move(s));
                        });
}

void Server::Impl::onAccept(boost::system::error_code ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
  if (ec) {
    // Out of descriptors and the like: wait a little and try again, as long as it lasts.
    acceptBackoff = std::min(std::max(acceptBackoff * 2, std::chrono::milliseconds(5)),
                             std::chrono::milliseconds(1000));
    base::logLine(base::cat("accept error: ", ec.message(), "; retrying in ",
                            base::formatDuration(acceptBackoff)));
    acceptLater(acceptBackoff);
    return;
  }
  acceptBackoff = std::chrono::milliseconds(0);
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto session = std::make_shared<Session>(*this, std::move(socket));
  {
    std::lock_guard lock(mu);
    if (shuttingDown) return;  // the session closes its socket as it goes
    sessions.emplace(session.get(), session);
  }
  asio::post(session->executor(), [session] { session->start(); });
  accept();
}

void Server::Impl::acceptLater(std::chrono::milliseconds delay) {
  acceptRetry.emplace(io, delay);
  acceptRetry->async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (!ec) self->accept();
  });
}

bool Server::Impl::closeIdle() {
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(mu);
    if (sessions.empty()) return true;
    for (auto& [raw, weak] : sessions) {
      if (auto session = weak.lock()) live.push_back(std::move(session));
    }
  }
  // Outside the lock: the last reference to a session may be dropped here.
  for (auto& session : live) {
    asio::post(session->executor(), [session] { session->closeIfIdle(); });
  }
  return false;
}

Server::Server(Handler handler) : impl_(std::make_shared<Impl>(std::move(handler))) {}

Server::~Server() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mu);
    impl_->shuttingDown = true;  // serve() ends without an error
    impl_->destroyed = true;     // and starts no more threads
    threads.swap(impl_->threads);
  }
  impl_->work.reset();
  impl_->io.stop();
  for (auto& t : threads) t.join();
}

base::Status Server::listen(std::string_view address, std::uint16_t port) {
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address_v4(std::string(address), ec);
  if (ec) return base::Error(ec.message());
  const tcp::endpoint endpoint(ip, port);
  auto& acceptor = impl_->acceptor;
  const char* step = "socket";
  acceptor.open(endpoint.protocol(), ec);
  if (!ec && platform::kReuseListenAddress)
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) {
    step = "bind";
    acceptor.bind(endpoint, ec);
  }
  if (!ec) {
    step = "listen";
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (!ec) return std::nullopt;
  boost::system::error_code ignored;
  acceptor.close(ignored);
  return base::Error(base::cat("listen tcp ", address, ':', port, ": ", step, ": ", ec.message()));
}

std::uint16_t Server::port() const {
  boost::system::error_code ec;
  const auto endpoint = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

base::Status Server::serve(unsigned threads) {
  const auto impl = impl_;  // keeps the state alive until this thread is done with it
  if (!impl->acceptor.is_open()) return base::Error("serve: the listener is not bound");
  asio::post(impl->io, [impl] { impl->accept(); });
  {
    std::lock_guard lock(impl->mu);
    for (unsigned i = 1; i < threads && !impl->destroyed; ++i) {
      impl->threads.emplace_back([impl] { impl->io.run(); });
    }
  }
  impl->io.run();
  std::lock_guard lock(impl->mu);
  return impl->shuttingDown ? base::Status() : base::Status(base::Error("serving stopped"));
}

void Server::shutdown(std::chrono::nanoseconds grace) {
  const auto deadline = SteadyClock::now() + grace;
  {
    std::lock_guard lock(impl_->mu);
    impl_->shuttingDown = true;
    impl_->stopping = true;
  }
  asio::post(impl_->io, [impl = impl_] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
  });
  std::mt19937 random(std::random_device{}());
  auto interval = std::chrono::microseconds(1000);
  while (!impl_->closeIdle()) {
    const auto jitter = std::chrono::microseconds(random() % (interval.count() / 10 + 1));
    const auto wakeAt = std::min(deadline, SteadyClock::now() + interval + jitter);
    std::unique_lock lock(impl_->mu);
    impl_->sessionsChanged.wait_until(lock, wakeAt, [&] { return impl_->sessions.empty(); });
    if (impl_->sessions.empty() || SteadyClock::now() >= deadline) return;
    interval = std::min(interval * 2, std::chrono::microseconds(500'000));
  }
}

}  // namespace service
