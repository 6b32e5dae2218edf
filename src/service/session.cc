#include "service/session.h"

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_cat.hpp>
#include <charconv>
#include <ctime>
#include <span>
#include <string_view>
#include <type_traits>

#include "base/logger.h"
#include "base/text.h"
#include "service/error_reply.h"
#include "service/file_sender.h"
#include "service/http_date.h"

namespace service {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using SteadyClock = std::chrono::steady_clock;

// A field the connection sets itself, after the handler's: it replaces any of theirs by its name.
struct OwnField {
  std::string_view name;
  std::string_view value;
};

// A reply's head as it goes on the wire: the status line, the handler's fields in their order,
// the connection's own, and the empty line that ends the head. Written straight into `out`, whose
// room is kept from one reply to the next.
void writeHead(int status, const Fields& fields, std::span<const OwnField> own, std::string& out) {
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  char code[16];
  const auto codeEnd = std::to_chars(code, code + sizeof code, status).ptr;
  out.assign("HTTP/1.1 ").append(code, codeEnd).append(" ").append(reason.data(), reason.size());
  out += "\r\n";
  const auto put = [&out](std::string_view name, std::string_view value) {
    out.append(name).append(": ").append(value).append("\r\n");
  };
  for (const auto& f : fields.list()) {
    const bool replaced = std::any_of(own.begin(), own.end(), [&](const OwnField& o) {
      return base::equalsIgnoreCase(o.name, f.name);
    });
    if (!replaced) put(f.name, f.value);
  }
  for (const auto& o : own) put(o.name, o.value);
  out += "\r\n";
}

constexpr std::size_t kHeaderLimit = 64 * 1024;
// Everything a connection holds of the peer's bytes at once: a header block, and while a body is
// read a chunk-size line with its extensions or a trailer, which must fit whole. Past this the
// request is refused, so one connection cannot make the service grow without bound.
constexpr std::size_t kReadBufferLimit = kHeaderLimit + 8 * 1024;
// A request body is read and thrown away; past this much the connection is closed after the
// reply instead of reading on.
constexpr std::size_t kDiscardLimit = 256 * 1024;
// The first read of a request. Request heads are a few hundred bytes and the buffer grows when
// one is longer; 10,000 streams opened at once each held 8 KiB here, and what the allocator
// kept of that burst stayed in the companion's footprint long after.
constexpr std::size_t kReadChunk = 2 * 1024;
constexpr std::size_t kScratchSize = 2 * 1024;
constexpr auto kNewConnectionGrace = std::chrono::seconds(5);

// The Date header, formatted once per second. The cache is plain bytes, with nothing to destroy
// when a thread ends: in the MinGW build a thread_local std::string here was destroyed after its
// storage had been freed, so each service thread that ended freed a stale pointer, and the heap
// it corrupted broke whatever next used that memory.
std::string_view currentDate() {
  struct Cache {
    std::time_t at = 0;
    std::array<char, 32> text{};  // an HTTP date is 29 characters
    std::size_t size = 0;
  };
  static_assert(std::is_trivially_destructible_v<Cache>);
  thread_local Cache cache;
  const std::time_t now = std::time(nullptr);
  if (now != cache.at) {
    const std::string date = formatHttpDate(now);
    cache.size = std::min(date.size(), cache.text.size());
    std::copy_n(date.data(), cache.size, cache.text.data());
    cache.at = now;
  }
  return {cache.text.data(), cache.size};
}

// A request body is framed by Content-Length, or by Transfer-Encoding "chunked" alone. Any
// other coding (or a list of them) leaves its end unknown: reading on would take the body for
// the next request.
bool framingIsSound(const http::request_parser<http::buffer_body>::value_type& req) {
  const auto te = req.find(http::field::transfer_encoding);
  if (te == req.end()) return true;
  if (req.count(http::field::transfer_encoding) != 1 || req.version() < 11) return false;
  if (req.find(http::field::content_length) != req.end()) return false;
  return boost::beast::iequals(base::trimBlanks(te->value()), "chunked");
}

// The fields the connection sets on one reply, in the order they go out: Date, then what the
// body's kind needs, then Connection.
class OwnFields {
 public:
  OwnFields() { add("Date", currentDate()); }
  OwnFields(const OwnFields&) = delete;  // the length's text lives here
  OwnFields& operator=(const OwnFields&) = delete;

  void add(std::string_view name, std::string_view value) { fields_[count_++] = {name, value}; }
  void addLength(std::int64_t n) {
    add("Content-Length",
        std::string_view(length_, std::to_chars(length_, length_ + sizeof length_, n).ptr));
  }
  std::span<const OwnField> list() const { return std::span(fields_.data(), count_); }

 private:
  std::array<OwnField, 4> fields_;
  std::size_t count_ = 0;
  char length_[24];
};

// The head of `response` in `out`, with the connection's fields and its Connection field when
// one is needed.
void makeHead(const Response& response, OwnFields& own, bool keepAlive, unsigned requestVersion,
              std::string& out) {
  if (!keepAlive) {
    own.add("Connection", "close");
  } else if (requestVersion == 10) {
    own.add("Connection", "keep-alive");
  }
  writeHead(response.status, response.headers, own.list(), out);
}

bool hasNoBody(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

}  // namespace

Session::Session(std::shared_ptr<ServerState> state, asio::ip::tcp::socket socket)
    : state_(std::move(state)),
      socket_(std::move(socket)),
      createdAt_(SteadyClock::now()),
      socketHold_(state_->budget().take()),
      buffer_(kReadBufferLimit) {}

Session::~Session() {
  state_->leave(this);
}

void Session::start() {
  deadline_.emplace(socket_.get_executor());
  setDeadline(state_->deadlines().request);  // counted from the accept
  waitForRequest();
}

// One timer serves every deadline. Setting a deadline only notes the time it stands for; the
// timer is set again when that time comes before the one it waits for, or when it runs out. So
// the requests of a kept-alive connection, each with its own deadlines, cost no timer operation
// unless one of them runs out.
void Session::setDeadline(std::chrono::nanoseconds limit) {
  deadlineLimit_ = limit;
  deadlineSet_ = true;
  lastProgress_ = SteadyClock::now();
  const auto due = lastProgress_ + limit;
  if (!deadlineWaiting_ || due < deadline_->expiry()) armDeadline(due);
}

void Session::armDeadline(SteadyClock::time_point at) {
  deadline_->expires_at(at);  // a wait still pending ends as aborted
  deadlineWaiting_ = true;
  // The timer does not keep the session.
  deadline_->async_wait([weak = weak_from_this()](ErrorCode ec) {
    if (const auto self = weak.lock(); !ec && self) self->onDeadline();
  });
}

void Session::onDeadline() {
  const auto now = SteadyClock::now();
  // A wait that had ended before the timer was set again: the newer one is still pending.
  if (deadline_->expiry() > now) return;
  deadlineWaiting_ = false;
  if (!deadlineSet_) return;  // lifted; the next deadline sets the timer again
  // Moved on meanwhile, by progress or by a later deadline.
  if (const auto due = lastProgress_ + deadlineLimit_; due > now) return armDeadline(due);
  close();
}

void Session::liftDeadline() {
  deadlineSet_ = false;
}

void Session::onServerStopping() {
  if (phase_ == Phase::Idle) return close();
  if (phase_ != Phase::New) return;  // busy: its reply ends the connection
  const auto graceEnds = createdAt_ + kNewConnectionGrace;
  if (SteadyClock::now() >= graceEnds) return close();
  // The timer does not keep the session: a connection that goes meanwhile is simply gone.
  graceEnd_.emplace(socket_.get_executor(), graceEnds);
  graceEnd_->async_wait([weak = weak_from_this()](ErrorCode ec) {
    const auto self = weak.lock();
    if (!ec && self && self->phase_ == Phase::New) self->close();
  });
}

void Session::closeIfIdle() {
  if (phase_ == Phase::Idle) return close();
  if (phase_ == Phase::New && SteadyClock::now() - createdAt_ >= std::chrono::seconds(1)) close();
}

// Until the first byte of the next request arrives the connection counts as idle (or new).
void Session::waitForRequest() {
  if (buffer_.size() > 0) {
    if (phase_ != Phase::New) setDeadline(state_->deadlines().request);
    phase_ = Phase::Active;
    return readHeader();
  }
  if (phase_ == Phase::Idle) setDeadline(state_->deadlines().idle);
  socket_.async_read_some(buffer_.prepare(kReadChunk),
                          [self = shared_from_this()](ErrorCode ec, std::size_t n) {
                            if (ec) return self->close();
                            self->buffer_.commit(n);
                            if (self->phase_ != Phase::New) {
                              self->setDeadline(self->state_->deadlines().request);
                            }
                            self->phase_ = Phase::Active;
                            self->readHeader();
                          });
}

void Session::readHeader() {
  exchange_ = {};
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(boost::none);
  http::async_read_header(
      socket_, buffer_, *parser_,
      [self = shared_from_this()](ErrorCode ec, std::size_t) { self->onHeader(ec); });
}

void Session::onHeader(ErrorCode ec) {
  if (ec == http::error::end_of_stream || ec == asio::error::eof) return close();
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
    return refuse(431, "431 Request Header Fields Too Large");
  if (ec == asio::error::operation_aborted || ec == asio::error::connection_reset) return close();
  if (ec) return refuse(400, "400 Bad Request");
  const auto& req = parser_->get();
  if (!framingIsSound(req)) return refuse(400, "400 Bad Request");
  if (!parser_->is_done() && boost::beast::iequals(req[http::field::expect], "100-continue")) {
    // The body is never read, so the client is not invited to send it.
    exchange_.bodyUnread = true;
    return handle();
  }
  readBody();
}

void Session::readBody() {
  if (parser_->is_done()) return handle();
  auto& body = parser_->get().body();
  if (!scratch_) scratch_ = std::make_unique<char[]>(kScratchSize);
  body.data = scratch_.get();
  body.size = kScratchSize;
  http::async_read(socket_, buffer_, *parser_,
                   [self = shared_from_this()](ErrorCode ec, std::size_t) { self->onBody(ec); });
}

void Session::onBody(ErrorCode ec) {
  if (ec == http::error::need_buffer) ec = {};
  if (ec == asio::error::operation_aborted) return close();
  if (ec) return refuse(400, "400 Bad Request");
  exchange_.discarded += kScratchSize - parser_->get().body().size;
  if (exchange_.discarded > kDiscardLimit && !parser_->is_done()) {
    exchange_.bodyUnread = true;
    return handle();
  }
  readBody();
}

bool Session::makeRequest(Request& request) {
  const auto& req = parser_->get();
  request.method.assign(req.method_string());
  request.target.assign(req.target());
  request.version = req.version() == 10 ? 10 : 11;
  for (const auto& field : req) request.headers.add(field.name_string(), field.value());
  auto parts = splitTarget(request.target);
  if (!parts) return false;
  request.path = std::move(parts->path);
  request.query = std::move(parts->query);
  return true;
}

void Session::handle() {
  if (refuseRequests_) {
    // Whatever it asks; a HEAD request still gets a head alone.
    exchange_.keepAlive = false;
    exchange_.head = parser_->get().method() == http::verb::head;
    parser_.reset();
    Response response;
    errorReply(response, 403, "not available to other accounts");
    return write(std::move(response), 11);
  }
  Request request;
  if (!makeRequest(request)) return refuse(400, "400 Bad Request");
  exchange_.keepAlive = parser_->get().keep_alive() && !exchange_.bodyUnread;
  exchange_.head = request.method == "HEAD";
  Response response;
  try {
    state_->handler()(response, request);
  } catch (const std::exception& e) {
    base::logLine(base::cat("request handler failed: ", e.what()));
    response = Response();
    errorReply(response, 500, "500 Internal Server Error");
  }
  parser_.reset();
  write(std::move(response), request.version);
}

// The reply goes out by the kind of its body: none, a stream, a file, or text.
void Session::write(Response response, unsigned requestVersion) {
  if (state_->stopping()) exchange_.keepAlive = false;
  dropFile();
  stream_.reset();
  if (hasNoBody(response.status)) return writeHeadOnly(response, requestVersion);
  if (response.stream) return writeStream(std::move(response), requestVersion);
  if (response.file) return writeFile(std::move(response), requestVersion);
  writeText(std::move(response), requestVersion);
}

// A status that never has a body (1xx, 204, 304): the head alone, whatever the handler gave.
void Session::writeHeadOnly(const Response& response, unsigned requestVersion) {
  setDeadline(state_->deadlines().send);
  OwnFields own;
  makeHead(response, own, exchange_.keepAlive, requestVersion, wire_);
  asio::async_write(socket_, asio::buffer(wire_),
                    [self = shared_from_this()](ErrorCode ec, std::size_t) { self->onWrite(ec); });
}

// A stream has no deadline and no length: chunked for HTTP/1.1, while an HTTP/1.0 peer reads
// until the connection closes.
void Session::writeStream(Response response, unsigned requestVersion) {
  liftDeadline();
  stream_ = std::move(response.stream);
  OwnFields own;
  exchange_.chunked = requestVersion == 11;
  if (exchange_.chunked) own.add("Transfer-Encoding", "chunked");
  if (!exchange_.chunked) exchange_.keepAlive = false;
  makeHead(response, own, exchange_.keepAlive, requestVersion, wire_);
  asio::async_write(socket_, asio::buffer(wire_),
                    [self = shared_from_this()](ErrorCode ec, std::size_t) {
                      if (ec) return self->streamEnded();
                      self->startStream();
                    });
}

// The head, then the file's pieces (sendSlice); a HEAD request closes the file after the head.
void Session::writeFile(Response response, unsigned requestVersion) {
  setDeadline(state_->deadlines().send);
  fileBody_ = std::move(response.file);
  fileHold_ = state_->budget().take();
  OwnFields own;
  own.addLength(fileBody_->length());
  makeHead(response, own, exchange_.keepAlive, requestVersion, wire_);
  if (exchange_.head) {
    dropFile();
    return asio::async_write(
        socket_, asio::buffer(wire_),
        [self = shared_from_this()](ErrorCode ec, std::size_t) { self->onWrite(ec); });
  }
  sendSlice(0);  // the head goes with the first piece
}

// A text body goes with its head in one write.
void Session::writeText(Response response, unsigned requestVersion) {
  setDeadline(state_->deadlines().send);
  OwnFields own;
  own.addLength(static_cast<std::int64_t>(response.body.size()));
  makeHead(response, own, exchange_.keepAlive, requestVersion, wire_);
  if (!exchange_.head) wire_ += response.body;
  asio::async_write(socket_, asio::buffer(wire_),
                    [self = shared_from_this()](ErrorCode ec, std::size_t) { self->onWrite(ec); });
}

// The file body piece by piece: the text that goes before each piece (the reply's head before
// the first, then a part's head, made just before it is sent) together with the piece's bytes
// straight from the file.
void Session::sendSlice(std::size_t i) {
  noteProgress();  // what went before this piece has been taken
  auto self = shared_from_this();
  if (i > 0) wire_.clear();  // the head and the pieces before have gone
  fileBody_->appendTextBefore(i, wire_);
  if (i == fileBody_->pieces()) {
    if (wire_.empty()) return onWrite({});
    return asio::async_write(socket_, asio::buffer(wire_),
                             [self](ErrorCode ec, std::size_t) { self->onWrite(ec); });
  }
  const ByteRange piece = fileBody_->piece(i);
  asyncSendFile(
      socket_, asio::buffer(wire_), *fileBody_->file, piece.start, piece.length,
      [self] { self->noteProgress(); },
      [self, i, length = piece.length](ErrorCode ec, std::int64_t sent) {
        // A file that shrank leaves the reply short of its length: the only honest end is to
        // close the connection.
        if (ec || sent < length) return self->close();
        self->sendSlice(i + 1);
      });
}

void Session::onWrite(ErrorCode ec) {
  wire_.clear();  // its room stays for the next reply on this connection
  dropFile();
  if (ec || !exchange_.keepAlive || state_->stopping()) return close();
  phase_ = buffer_.size() > 0 ? Phase::Active : Phase::Idle;
  waitForRequest();
}

void Session::startStream() {
  // A stream may stay open for hours: give back what reading its request and writing its head
  // took (the chunks are framed here, not by the serializer).
  buffer_.shrink_to_fit();
  scratch_.reset();
  std::string().swap(wire_);
  watchPeer();
  StreamHooks hooks;
  hooks.wake = [weak = weak_from_this(), lane = socket_.get_executor()] {
    asio::post(lane, [weak] {
      if (const auto self = weak.lock()) self->onStreamWoken();
    });
  };
  hooks.end = [weak = weak_from_this(), lane = socket_.get_executor()] {
    asio::post(lane, [weak] {
      if (const auto self = weak.lock()) self->streamEnded();
    });
  };
  // Timed work belongs to no connection (a watch outlives the stream that started it); it runs on
  // this connection's lane all the same, a thread like any other to it.
  hooks.runAt = [lane = socket_.get_executor()](SteadyClock::time_point at,
                                                std::function<void()> task) {
    auto timer = std::make_shared<asio::steady_timer>(lane, at);
    timer->async_wait([timer, task = std::move(task)](ErrorCode ec) {
      if (!ec) task();
    });
  };
  stream_->start(std::move(hooks));
  pumpStream();
}

// Writes what the stream has ready, one bounded step at a time, until it says it waits.
// A HEAD request runs the stream's life cycle all the same; whatever it yields is dropped.
void Session::pumpStream() {
  if (exchange_.streamEnded) return;
  exchange_.streamBusy = true;
  streamOut_.clear();
  const BodyStream::Pull step = stream_->pull(streamOut_);
  if (step == BodyStream::Pull::End) return streamEnded();
  const bool more = step == BodyStream::Pull::More;
  auto self = shared_from_this();
  if (exchange_.head && more) {
    // The next step runs after other work queued meanwhile.
    return asio::post(socket_.get_executor(), [self] { self->pumpStream(); });
  }
  auto next = [self, more](ErrorCode ec, std::size_t) {
    if (ec) return self->streamEnded();
    if (more) return self->pumpStream();
    // Waiting may take long: no output buffer is kept meanwhile.
    std::string().swap(self->streamOut_);
    self->exchange_.streamBusy = false;
    if (std::exchange(self->exchange_.streamWoken, false)) self->pumpStream();
  };
  if (streamOut_.empty() || exchange_.head) return next({}, 0);
  if (!exchange_.chunked)
    return asio::async_write(socket_, asio::buffer(streamOut_), std::move(next));
  // The stream never ends by itself (only its peer ends it), so no last chunk is ever written.
  asio::async_write(socket_,
                    boost::beast::buffers_cat(http::chunk_header(streamOut_.size()),
                                              asio::buffer(streamOut_), http::chunk_crlf()),
                    std::move(next));
}

// A wake that comes while output is being written is kept for when the write is done.
void Session::onStreamWoken() {
  if (exchange_.streamEnded) return;
  if (exchange_.streamBusy) {
    exchange_.streamWoken = true;
    return;
  }
  pumpStream();
}

// A read stays pending while streaming: it completes, with an error, as soon as the peer goes.
// Bytes the peer sends meanwhile are dropped. A small buffer is enough for that, and a read (not a
// wait for readiness) is what the system's completion ports on Windows serve directly.
void Session::watchPeer() {
  socket_.async_read_some(asio::buffer(peerBytes_),
                          [self = shared_from_this()](ErrorCode ec, std::size_t) {
                            if (ec) return self->streamEnded();
                            self->watchPeer();
                          });
}

void Session::streamEnded() {
  if (exchange_.streamEnded) return;
  exchange_.streamEnded = true;
  stream_->stopped();
  close();
}

// Answers a request that could not be read with an error reply, then closes: what follows it
// on the connection cannot be told apart from its own bytes.
void Session::refuse(int status, std::string_view message) {
  parser_.reset();
  exchange_ = {};
  exchange_.keepAlive = false;
  Response response;
  errorReply(response, status, message);
  write(std::move(response), 11);
}

void Session::dropFile() {
  fileBody_.reset();  // closes the file
  fileHold_ = {};
}

void Session::close() {
  ErrorCode ignored;
  // A write the peer does not take stays pending after the socket is closed under Wine, and so
  // would the session; cancelled first, it ends at once everywhere.
  socket_.cancel(ignored);
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  socket_.close(ignored);
}

}  // namespace service
