// What the server shares with its connections: the request handler, the connections still
// open and the server's phase, behind one private mutex. Shaped like the shared_state of Beast's
// chat-multi example: a session joins when it is made and leaves when it is destroyed. It holds
// no Asio type, so it compiles without Beast; the server acts on the sessions it hands back.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "service/descriptor_budget.h"
#include "service/http_message.h"

namespace service {

class Session;

// How long a connection may hold the service without moving, before it is closed. A browser
// sends a request head in one piece and reads what it asked for; a program that does neither
// only holds a descriptor that another page needs. Event streams are exempt: they stay open for
// as long as their page wants them.
struct Deadlines {
  // From a new connection's accept, or a kept-alive one's first byte of its next request, to
  // the end of that request (its head, and a body the service reads and drops).
  std::chrono::nanoseconds request = std::chrono::seconds(20);
  // A kept-alive connection waiting for its next request. Browsers keep theirs for minutes and
  // open a new one when the old is gone, so this costs a page nothing.
  std::chrono::nanoseconds idle = std::chrono::seconds(60);
  // A reply whose reader takes no byte of it for this long, counted from its start and from
  // each time the reader took more: a paused download holds a file and a connection, and the
  // browser asks again, with a range, when it resumes. As nginx's send_timeout.
  std::chrono::nanoseconds send = std::chrono::seconds(60);
};

class ServerState {
 public:
  enum class Phase {
    Running,       // accepting connections and serving requests
    ShuttingDown,  // the graceful stop has begun: no new connection, no further request
    Stopped,       // stop(): everything is cut
  };

  // Without a budget, the service counts its descriptors against no limit.
  ServerState(Handler handler, Deadlines deadlines, std::shared_ptr<DescriptorBudget> budget);
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  const Handler& handler() const { return handler_; }
  const Deadlines& deadlines() const { return deadlines_; }
  DescriptorBudget& budget() const { return *budget_; }

  // A new connection joins unless the server has begun to stop; then false, and the caller drops
  // it, which closes its socket.
  bool join(const std::shared_ptr<Session>& session);
  // From the session's destructor.
  void leave(Session* session);

  // The sessions open now, for the server to close the idle ones when descriptors run short.
  std::vector<std::shared_ptr<Session>> sessions() const;

  // True once a stop has begun: a reply from then on ends its connection.
  bool stopping() const;
  Phase phase() const;

  // Enters ShuttingDown (a stopped server stays Stopped) and returns the sessions still open, for
  // the server to close the idle ones. The caller drops them outside any lock of its own: the
  // last reference to a session may go with them.
  std::vector<std::shared_ptr<Session>> beginShutdown();
  void stop();
  // Ready once a stop has begun and every session has left.
  std::shared_future<void> drained() const { return drained_; }

 private:
  void noteDrainedLocked();

  const Handler handler_;
  const Deadlines deadlines_;
  const std::shared_ptr<DescriptorBudget> budget_;
  mutable std::mutex mu_;  // guards what follows
  Phase phase_ = Phase::Running;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions_;
  std::promise<void> drainedPromise_;
  bool drainedSet_ = false;
  std::shared_future<void> drained_;  // set once, at construction
};

}  // namespace service
