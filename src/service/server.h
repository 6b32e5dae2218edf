// The loopback HTTP/1.1 service: a listener, one strand per connection, a bounded graceful stop.
// Beast and Asio stay inside server.cc; callers see only our own request/response types.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "service/http_message.h"

namespace service {

class Server {
 public:
  explicit Server(Handler handler);
  ~Server();  // stop()

  // Stops every thread and cuts every connection at once; serve() returns.
  void stop();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the listener on an IPv4 address; port 0 picks a free port.
  base::Status listen(std::string_view address, std::uint16_t port);
  std::uint16_t port() const;

  // Serves the bound listener with `threads` threads, the caller's among them, until the
  // server is destroyed. Returns no error when serving ended through shutdown().
  base::Status serve(unsigned threads);

  // Closes the listener and idle connections at once, then waits until busy connections have
  // finished their request or `grace` has passed. A connection that has not sent a request yet
  // counts as busy for its first 5 seconds. Safe to call from several threads at once.
  void shutdown(std::chrono::nanoseconds grace);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace service
