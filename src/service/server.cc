#include "service/server.h"

#include <atomic>
#include <boost/asio/post.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/logger.h"
#include "base/text.h"
#include "platform/listener.h"
#include "platform/process.h"
#include "service/account_refusals.h"
#include "service/server_state.h"
#include "service/session.h"

namespace service {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

// Accepting again at once would fail again at once.
bool outOfResources(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == boost::system::errc::too_many_files_open_in_system;
}

// A socket error as a std::error_code that callers can compare on every system. Windows reports
// a taken port as WSAEADDRINUSE, which the standard library there matches with no std::errc.
std::error_code listenErrorCode(const boost::system::error_code& ec) {
  if (ec == asio::error::address_in_use) return std::make_error_code(std::errc::address_in_use);
  return {ec.value(), std::system_category()};
}

}  // namespace

// The accept handlers refer to this by plain pointer: it owns the io_contexts, so it outlives
// every handler, and a shared pointer held there would keep it (and its listening socket) alive
// for ever once the threads are gone. Sessions hold only the narrow state.
//
// Each thread runs an io_context of its own, a lane, and a connection lives on one lane for its
// whole life: its handlers never run at once, without a strand, and a completion runs at once on
// the thread that saw it rather than being handed across to another (a wake-up per step, which
// cost a fifth of a small request's time). Work for a connection from elsewhere is posted to its
// lane.
struct Server::Impl {
  Impl(Handler h, PeerCheck peerCheck, Deadlines deadlines,
       std::shared_ptr<DescriptorBudget> budget)
      : state(std::make_shared<ServerState>(std::move(h), deadlines, std::move(budget))),
        peerOwner(std::move(peerCheck)),
        acceptor(io),
        acceptRetry(io) {}

  const std::shared_ptr<ServerState> state;
  const PeerCheck peerOwner;
  AccountRefusals refusals;
  std::atomic<bool> ownerUnknownLogged{false};
  // The lanes besides `io`, made by serve() before the first accept and fixed from then on.
  // Declared before `io` so that they outlive it: an accept still pending there when the server
  // goes holds a socket made for one of them.
  std::vector<std::unique_ptr<asio::io_context>> lanes;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> laneWork;
  std::size_t nextLane = 0;  // only the one accept chain touches it
  // The first lane, run by the thread that calls serve(); the listener lives here.
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};

  // The listener is closed by shutdown() and stop() on their callers' threads while accepts
  // complete on the I/O threads; every use of it, and of its retry timer, holds this mutex.
  std::mutex acceptorMu;
  tcp::acceptor acceptor;
  asio::steady_timer acceptRetry;
  std::chrono::milliseconds acceptBackoff{0};  // only the one accept chain touches it
  // Likewise; both as if long ago.
  SteadyClock::time_point lastSweep = SteadyClock::now() - std::chrono::minutes(1);
  SteadyClock::time_point lastAcceptError = lastSweep;
  std::uint16_t boundPort = 0;  // guarded by acceptorMu

  std::mutex threadsMu;
  std::vector<std::thread> threads;  // the pool besides the thread that called serve()

  // The lane of the next connection: each in turn.
  asio::io_context::executor_type nextExecutor();
  void accept();
  void onAccept(boost::system::error_code ec, tcp::socket socket);
  void acceptLater(std::chrono::milliseconds delay);
  void closeAcceptor();
  // Descriptors are short: the connections that wait for nothing in particular go first.
  void closeIdleConnections();
  // On the new connection's lane, before it reads anything: whether it may be served.
  void admit(const std::shared_ptr<Session>& session, std::intptr_t nativeSocket);
};

asio::io_context::executor_type Server::Impl::nextExecutor() {
  const auto lane = nextLane++ % (lanes.size() + 1);
  return lane == 0 ? io.get_executor() : lanes[lane - 1]->get_executor();
}

void Server::Impl::accept() {
  std::lock_guard lock(acceptorMu);
  if (!acceptor.is_open()) return;
  acceptor.async_accept(nextExecutor(), [this](boost::system::error_code ec, tcp::socket s) {
    onAccept(ec, std::move(s));
  });
}

void Server::Impl::onAccept(boost::system::error_code ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted) return;
  if (ec && !outOfResources(ec)) {
    // The connection went before it could be taken (on Windows a peer's reset while it waits in
    // the backlog fails the accept): that connection is lost, the next one is not.
    return accept();
  }
  if (ec) {
    // Out of descriptors and the like: make room, wait a little and try again, as long as it
    // lasts. More connections at once than descriptors come and go in bursts, so this is said
    // once a minute at most.
    if (const auto now = SteadyClock::now(); now - lastAcceptError >= std::chrono::minutes(1)) {
      lastAcceptError = now;
      base::logLine(base::cat("accept error: ", ec.message(), "; retrying until it passes"));
    }
    closeIdleConnections();
    acceptBackoff = std::min(std::max(acceptBackoff * 2, std::chrono::milliseconds(5)),
                             std::chrono::milliseconds(1000));
    return acceptLater(acceptBackoff);
  }
  acceptBackoff = std::chrono::milliseconds(0);
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  const auto nativeSocket = static_cast<std::intptr_t>(socket.native_handle());
  auto session = std::make_shared<Session>(state, std::move(socket));
  // Refused once a stop has begun: the session closes its socket as it goes.
  if (!state->join(session)) return;
  if (state->budget().scarce()) closeIdleConnections();
  // The owner is looked up on the connection's own lane, so the next accept need not wait.
  asio::post(session->executor(), [this, session, nativeSocket] { admit(session, nativeSocket); });
  accept();
}

void Server::Impl::admit(const std::shared_ptr<Session>& session, std::intptr_t nativeSocket) {
  switch (peerOwner(nativeSocket)) {
    case platform::PeerOwner::Owner:
      break;
    case platform::PeerOwner::Other:
      // Its request head is still read, so that it gets the refusal rather than a reset.
      session->refuseRequests();
      if (const auto line = refusals.refused(); !line.empty()) base::logLine(line);
      break;
    case platform::PeerOwner::Gone:
      return;  // nobody is left to answer; dropping the session closes the socket
    case platform::PeerOwner::Unknown:
      if (!ownerUnknownLogged.exchange(true)) {
        base::logLine(
            "the system does not tell which account a connection comes from; such connections "
            "are served");
      }
      break;
  }
  session->start();
}

void Server::Impl::acceptLater(std::chrono::milliseconds delay) {
  std::lock_guard lock(acceptorMu);
  if (!acceptor.is_open()) return;
  acceptRetry.expires_after(delay);
  acceptRetry.async_wait([this](boost::system::error_code ec) {
    if (!ec) accept();
  });
}

// At most once a second: each sweep visits every connection.
void Server::Impl::closeIdleConnections() {
  const auto now = SteadyClock::now();
  if (now - lastSweep < std::chrono::seconds(1)) return;
  lastSweep = now;
  for (auto& session : state->sessions()) {
    asio::post(session->executor(), [session] { session->closeIfIdle(); });
  }
}

void Server::Impl::closeAcceptor() {
  std::lock_guard lock(acceptorMu);
  boost::system::error_code ignored;
  acceptor.close(ignored);
  acceptRetry.cancel();
}

Server::Server(Handler handler, PeerCheck peerOwner, Deadlines deadlines,
               std::shared_ptr<DescriptorBudget> budget)
    : impl_(std::make_shared<Impl>(std::move(handler), std::move(peerOwner), deadlines,
                                   std::move(budget))) {
  platform::ignoreBrokenPipes();  // a peer that goes away is an error to handle, not a signal
}

Server::~Server() {
  stop();
}

void Server::stop() {
  impl_->state->stop();  // serve() ends without an error and starts no more threads
  impl_->closeAcceptor();
  impl_->work.reset();
  impl_->io.stop();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->threadsMu);
    impl_->laneWork.clear();
    for (auto& lane : impl_->lanes) lane->stop();
    threads.swap(impl_->threads);
  }
  for (auto& t : threads) t.join();
}

base::Status Server::listen(std::string_view address, std::uint16_t port) {
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address_v4(std::string(address), ec);
  if (ec) return base::Error(ec.message());
  const tcp::endpoint endpoint(ip, port);
  std::lock_guard lock(impl_->acceptorMu);
  auto& acceptor = impl_->acceptor;
  const char* step = "socket";
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    const auto prepared =
        platform::prepareListener(static_cast<std::intptr_t>(acceptor.native_handle()));
    if (!prepared.ok()) {
      ec.assign(prepared.error().code().value(), boost::system::system_category());
    }
  }
  if (!ec) {
    step = "bind";
    acceptor.bind(endpoint, ec);
  }
  if (!ec) {
    step = "listen";
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (!ec) {
    impl_->boundPort = acceptor.local_endpoint(ec).port();
    return {};
  }
  boost::system::error_code ignored;
  acceptor.close(ignored);
  return base::Error::wrap(base::cat("listen tcp ", address, ':', port, ": ", step, ": "),
                           base::Error::fromSystem(listenErrorCode(ec), ec.message()));
}

std::uint16_t Server::port() const {
  std::lock_guard lock(impl_->acceptorMu);
  return impl_->boundPort;
}

base::Status Server::serve(unsigned threads) {
  const auto impl = impl_;  // keeps the state alive until this thread is done with it
  {
    std::lock_guard lock(impl->acceptorMu);
    if (!impl->acceptor.is_open()) return base::Error("serve: the listener is not bound");
  }
  {
    std::lock_guard lock(impl->threadsMu);
    for (unsigned i = 1; i < threads && impl->state->phase() != ServerState::Phase::Stopped; ++i) {
      auto& lane = *impl->lanes.emplace_back(std::make_unique<asio::io_context>(1));
      impl->laneWork.emplace_back(lane.get_executor());
      // stop() joins these threads before the server lets go of the lanes.
      impl->threads.emplace_back([&lane] { lane.run(); });
    }
  }
  // Only now, with the lanes complete: the accept chain reads them without a lock.
  asio::post(impl->io, [raw = impl.get()] { raw->accept(); });
  impl->io.run();
  if (impl->state->phase() == ServerState::Phase::Stopped) return {};
  return base::Error("serving stopped");
}

std::shared_future<void> Server::beginShutdown() {
  auto live = impl_->state->beginShutdown();  // from here on no connection joins
  impl_->closeAcceptor();
  for (auto& session : live) {
    asio::post(session->executor(), [session] { session->onServerStopping(); });
  }
  return impl_->state->drained();
}

bool Server::shutdown(std::chrono::nanoseconds grace) {
  const auto deadline = SteadyClock::now() + grace;
  return beginShutdown().wait_until(deadline) == std::future_status::ready;
}

}  // namespace service
