#include "service/server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <random>

#include "base/duration.h"
#include "base/logger.h"
#include "base/text.h"
#include "platform/listener.h"
#include "platform/process.h"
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

}  // namespace

// Handlers in the io_context refer to the state by plain pointer: it owns the io_context, so it
// outlives every handler, and a shared pointer held there would keep it (and its listening
// socket) alive for ever once the threads are gone.
struct Server::Impl : ServerState {
  // The acceptor has a strand of its own: the stop closes it while an accept may complete.
  explicit Impl(Handler h) : ServerState(std::move(h)), acceptor(asio::make_strand(io)) {}

  // After ServerState: sessions that the io_context destroys still unregister there.
  asio::io_context io;
  tcp::acceptor acceptor;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::chrono::milliseconds acceptBackoff{0};
  std::optional<asio::steady_timer> acceptRetry;

  void accept();
  void onAccept(boost::system::error_code ec, tcp::socket socket);
  void acceptLater(std::chrono::milliseconds delay);
  // Asks every session to close if idle; true when none is left.
  bool closeIdle();
};

void Server::Impl::accept() {
  acceptor.async_accept(asio::make_strand(io), [this](boost::system::error_code ec, tcp::socket s) {
    onAccept(ec, std::move(s));
  });
}

void Server::Impl::onAccept(boost::system::error_code ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
  if (ec && !outOfResources(ec)) {
    // The connection went before it could be taken (on Windows a peer's reset while it waits in
    // the backlog fails the accept): that connection is lost, the next one is not.
    return accept();
  }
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
  acceptRetry.emplace(acceptor.get_executor(), delay);
  acceptRetry->async_wait([this](boost::system::error_code ec) {
    if (!ec) accept();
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

Server::Server(Handler handler) : impl_(std::make_shared<Impl>(std::move(handler))) {
  platform::ignoreBrokenPipes();  // a peer that goes away is an error to handle, not a signal
}

Server::~Server() {
  stop();
}

void Server::stop() {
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
  if (!ec) return {};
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
  asio::post(impl->acceptor.get_executor(), [raw = impl.get()] { raw->accept(); });
  {
    std::lock_guard lock(impl->mu);
    for (unsigned i = 1; i < threads && !impl->destroyed; ++i) {
      impl->threads.emplace_back([impl] { impl->io.run(); });
    }
  }
  impl->io.run();
  std::lock_guard lock(impl->mu);
  if (impl->shuttingDown) return {};
  return base::Error("serving stopped");
}

void Server::shutdown(std::chrono::nanoseconds grace) {
  const auto deadline = SteadyClock::now() + grace;
  {
    std::lock_guard lock(impl_->mu);
    impl_->shuttingDown = true;
    impl_->stopping = true;
  }
  asio::post(impl_->acceptor.get_executor(), [raw = impl_.get()] {
    boost::system::error_code ignored;
    raw->acceptor.close(ignored);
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
