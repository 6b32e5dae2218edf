// The loopback HTTP/1.1 service: a listener, one thread per lane of connections, a bounded graceful
// stop. Beast and Asio stay inside the files that touch sockets (server.cc, session.cc and the file
// senders); callers see only our own request/response types.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "platform/listener.h"
#include "service/http_message.h"
#include "service/server_state.h"

namespace service {

// Who holds the other end of an accepted connection, given its native socket. Only the account
// that runs the service is served: another account's programs get 403 whatever they ask.
using PeerCheck = std::function<platform::PeerOwner(std::intptr_t connectedSocket)>;

class Server {
 public:
  // The budget counts the connections and the files being sent; without one nothing is counted
  // against a limit.
  explicit Server(Handler handler, PeerCheck peerOwner = platform::loopbackPeerOwner,
                  Deadlines deadlines = {}, std::shared_ptr<DescriptorBudget> budget = nullptr);
  ~Server();  // stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the listener on an IPv4 address; port 0 picks a free port. When another socket holds
  // the port, the error's code() is std::errc::address_in_use on every system (Windows' own code
  // for it matches no std::errc); any other failure carries the system's own code.
  base::Status listen(std::string_view address, std::uint16_t port);
  // The port listen() bound, also once the listener is closed; 0 before.
  std::uint16_t port() const;

  // Runs the service on `threads` threads, the caller's among them: accepts on the bound
  // listener until a stop begins, and serves the connections. Returns only once stop() (or the
  // destructor) has ended the threads, then with no error; connections still open after
  // shutdown(), such as an event stream, are served until then. Fails at once when no listener
  // is bound.
  base::Status serve(unsigned threads);

  // Begins the graceful stop. When it returns the listener is closed, so no connection is
  // accepted any more, and idle connections are being closed; busy ones close after their reply,
  // and a connection that has not sent a request yet counts as busy for its first 5 seconds.
  // The future is ready once every connection has gone. Safe to call more than once, from
  // several threads at once.
  std::shared_future<void> beginShutdown();
  // beginShutdown(), then waits until every connection has gone or `grace` has passed; true in
  // the first case. Connections still open at the deadline are left as they are.
  bool shutdown(std::chrono::nanoseconds grace);

  // Closes the listener and stops every thread at once, so serve() returns and nothing is served
  // any more; the connections' sockets close when the server is destroyed. Later calls do nothing.
  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace service
