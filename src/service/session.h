// One connection of the service: reads requests, runs the handler, writes replies, on the
// one thread of the server's lane it was given. Private to the server (server.cc, session.cc).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service/http_message.h"
#include "service/server_state.h"

namespace service {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<ServerState> state, boost::asio::ip::tcp::socket socket);
  ~Session();  // leaves the state

  void start();
  // Before start(): every request on this connection is answered 403 and the connection closed,
  // without the handler; for a connection made by another account's program.
  void refuseRequests() { refuseRequests_ = true; }
  // On the session's lane, once the graceful stop has begun: closes the connection if it waits
  // for a request; one that has never sent a request is closed when its grace for new
  // connections ends, unless a request has begun by then. A busy one ends after its reply.
  void onServerStopping();
  // On the session's lane, when descriptors run short: closes the connection if it waits for
  // its next request, or has sent nothing for a second since it was taken.
  void closeIfIdle();
  boost::asio::any_io_executor executor() { return socket_.get_executor(); }

 private:
  // Where the connection stands between requests.
  enum class Phase { New, Active, Idle };
  // What one request and its reply decide; reset as each request begins.
  struct Exchange {
    bool keepAlive = true;      // the connection may take another request after the reply
    bool bodyUnread = false;    // the body was left unread, so the reply ends the connection
    std::size_t discarded = 0;  // body bytes read and dropped so far
    bool head = false;          // a HEAD request: the reply carries no body
    bool chunked = false;       // the reply is a stream sent in chunked coding
    bool streamEnded = false;   // the stream's peer went, or a write to it failed
    bool streamBusy = false;    // a pull's output is being written
    bool streamWoken = false;   // the stream woke the connection while it was busy
  };
  using ErrorCode = boost::system::error_code;

  void waitForRequest();
  void readHeader();
  void onHeader(ErrorCode ec);
  void readBody();
  void onBody(ErrorCode ec);
  bool makeRequest(Request& request);
  void handle();
  // Sends the reply, by the kind of its body.
  void write(Response response, unsigned requestVersion);
  void writeHeadOnly(const Response& response, unsigned requestVersion);
  void writeStream(Response response, unsigned requestVersion);
  void writeFile(Response response, unsigned requestVersion);
  void writeText(Response response, unsigned requestVersion);
  void sendSlice(std::size_t i);
  void onWrite(ErrorCode ec);
  // Streams: pump output until the stream waits, pump again when it wakes the connection,
  // watch for the peer leaving.
  void startStream();
  void pumpStream();
  void onStreamWoken();
  void watchPeer();
  void streamEnded();
  void refuse(int status, std::string_view message);
  void close();
  // Closes the connection once `limit` has passed, unless the deadline is moved or lifted first;
  // while a reply is sent, `limit` counts from the reader's last progress (noteProgress).
  void setDeadline(std::chrono::nanoseconds limit);
  void armDeadline(std::chrono::steady_clock::time_point at);
  void onDeadline();
  void noteProgress() { lastProgress_ = std::chrono::steady_clock::now(); }
  void liftDeadline();
  void dropFile();

  const std::shared_ptr<ServerState> state_;
  boost::asio::ip::tcp::socket socket_;
  std::chrono::steady_clock::time_point createdAt_;
  Phase phase_ = Phase::New;
  bool refuseRequests_ = false;
  std::optional<boost::asio::steady_timer> graceEnd_;  // armed by onServerStopping()
  std::optional<boost::asio::steady_timer> deadline_;
  std::chrono::nanoseconds deadlineLimit_{};
  bool deadlineSet_ = false;      // a deadline applies now (none while a stream is open)
  bool deadlineWaiting_ = false;  // the timer has a wait pending
  std::chrono::steady_clock::time_point lastProgress_;
  DescriptorBudget::Hold socketHold_;  // this connection's socket
  DescriptorBudget::Hold fileHold_;    // the file of fileBody_, while there is one
  Exchange exchange_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::buffer_body>> parser_;
  // What is being written: the reply's head, with a text body or the text before a file body's
  // first piece after it; then the text before each later piece.
  std::string wire_;
  std::optional<FileBody> fileBody_;
  std::shared_ptr<BodyStream> stream_;
  std::string streamOut_;
  // Request bodies are read into this and dropped. Made on the first body: most connections
  // never see one, and an open stream would otherwise carry it for hours.
  std::unique_ptr<char[]> scratch_;
  char peerBytes_[64];  // what a stream's peer sends, dropped
};

}  // namespace service
