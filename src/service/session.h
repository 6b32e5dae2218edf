// One connection of the service: reads requests, runs the handler, writes replies, on the
// connection's own strand. Private to the server (server.cc, session.cc).
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "service/http_message.h"

namespace service {

class Session;

// What the server shares with its sessions.
struct ServerState {
  explicit ServerState(Handler h) : handler(std::move(h)) {}

  Handler handler;
  std::mutex mu;  // guards what follows up to `stopping`
  std::condition_variable sessionsChanged;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  bool shuttingDown = false;
  bool destroyed = false;
  std::vector<std::thread> threads;   // the pool besides the thread that called serve()
  std::atomic<bool> stopping{false};  // mirrors shuttingDown for the sessions' fast checks
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(ServerState& server, boost::asio::ip::tcp::socket socket);
  ~Session();  // unregisters from the server

  void start();
  // On the session's strand: closes the connection if it waits for a request, or has never
  // sent one and is older than the grace for new connections.
  void closeIfIdle();
  boost::asio::any_io_executor executor() { return socket_.get_executor(); }

 private:
  enum class State { New, Active, Idle };
  using ErrorCode = boost::system::error_code;

  void waitForRequest();
  void readHeader();
  void onHeader(ErrorCode ec);
  void readBody();
  void onBody(ErrorCode ec);
  bool makeRequest(Request& request);
  void handle();
  void write(Response response, unsigned requestVersion);
  void sendSlice(std::size_t i);
  void onWrite(ErrorCode ec);
  // Streams: pump output, wait for ticks, watch for the peer leaving.
  void startStream();
  void pumpStream();
  void watchPeer();
  void streamEnded();
  void refuse(std::string_view statusLine);
  void close();

  ServerState& server_;
  boost::asio::ip::tcp::socket socket_;
  std::chrono::steady_clock::time_point createdAt_;
  State state_ = State::New;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::buffer_body>> parser_;
  boost::beast::http::response<boost::beast::http::string_body> res_;
  std::optional<boost::beast::http::response_serializer<boost::beast::http::string_body>>
      serializer_;
  std::optional<FileBody> fileBody_;
  std::shared_ptr<BodyStream> stream_;
  std::optional<boost::asio::steady_timer> tick_;
  std::string streamOut_;
  bool chunked_ = false;
  bool streamEnded_ = false;
  std::size_t discarded_ = 0;
  bool closeAfter_ = false;
  bool keepAlive_ = true;
  bool head_ = false;
  char scratch_[2 * 1024];  // request bodies read and dropped; bytes after a stream's request
};

}  // namespace service
