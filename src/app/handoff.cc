#include "app/handoff.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <string_view>

#include "base/logger.h"
#include "base/text.h"
#include "base/url.h"
#include "platform/paths.h"

namespace app {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Far longer than any status line a companion sends.
constexpr std::size_t kStatusLineLimit = 1024;

// The code of an HTTP/1.x status line ("HTTP/1.1 200 OK\r\n"), or nullopt when the line is none.
std::optional<unsigned> statusOf(std::string_view line) {
  constexpr std::string_view version = "HTTP/1.";
  if (line.size() < version.size() + 6 || !line.starts_with(version)) return std::nullopt;
  const std::string_view rest = line.substr(version.size());
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(rest[0]) || rest[1] != ' ' || !digit(rest[2]) || !digit(rest[3]) || !digit(rest[4]) ||
      (rest[5] != ' ' && rest[5] != '\r')) {
    return std::nullopt;
  }
  return static_cast<unsigned>((rest[2] - '0') * 100 + (rest[3] - '0') * 10 + (rest[4] - '0'));
}

// One connection to the peer, made straight (never through a proxy), that then carries GET
// requests with no Origin. A deadline covers the whole exchange it is given for, from the
// connect up to the status line.
class Exchange {
 public:
  explicit Exchange(const PeerAddress& peer) : peer_(peer) {}

  // True once connected: something listens on the port, HTTP or not.
  bool connect(Clock::time_point deadline) {
    boost::system::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4(peer_.host, ec), peer_.port);
    if (ec) return false;
    bool connected = false;
    socket_.async_connect(endpoint, [&](boost::system::error_code ec) { connected = !ec; });
    io_.run_until(deadline);
    return connected;
  }

  // The status, or nullopt for a transport failure (reset, timed out, not HTTP). The request
  // asks the peer to close the connection, and nothing past the status line is read.
  std::optional<unsigned> get(const std::string& target, Clock::time_point deadline) {
    const std::string request = base::cat("GET ", target, " HTTP/1.1\r\nHost: ", peer_.host, ':',
                                          peer_.port, "\r\nConnection: close\r\n\r\n");
    std::string reply;
    std::optional<unsigned> status;
    asio::async_write(
        socket_, asio::buffer(request), [&](boost::system::error_code ec, std::size_t) {
          if (ec) return;
          asio::async_read_until(socket_, asio::dynamic_buffer(reply, kStatusLineLimit), "\r\n",
                                 [&](boost::system::error_code ec, std::size_t length) {
                                   if (!ec)
                                     status = statusOf(std::string_view(reply).substr(0, length));
                                 });
        });
    io_.restart();
    io_.run_until(deadline);
    return status;
  }

 private:
  PeerAddress peer_;
  asio::io_context io_;
  tcp::socket socket_{io_};
};

std::optional<unsigned> get(const PeerAddress& peer, const std::string& target,
                            std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  Exchange exchange(peer);
  if (!exchange.connect(deadline)) return std::nullopt;
  return exchange.get(target, deadline);
}

std::optional<std::string> openTarget(const std::string& path) {
  const auto absolute = platform::absolutePath(path);
  if (!absolute) return std::nullopt;
  return "/plix/open?path=" + base::queryEscape(*absolute);
}

void logHandOff(bool ok) {
  if (ok) {
    base::logLine(
        "a companion is already running - handed the requested file(s) off to it instead of "
        "starting a second one");
  } else {
    base::logLine(
        "a companion is already running, but could not hand the requested file(s) off to it");
  }
}

}  // namespace

bool alreadyRunning(const PeerAddress& peer) {
  return get(peer, "/plix/open", probeTimeout).has_value();
}

bool handOffToRunningInstance(const std::vector<std::string>& paths, const PeerAddress& peer) {
  bool ok = true;
  for (const auto& path : paths) {
    const auto target = openTarget(path);
    if (!target || get(peer, *target, handOffTimeout) != 200u) ok = false;
  }
  return ok;
}

bool handOffIfRunning(const std::vector<std::string>& initialPaths, platform::Dialogs& dialogs,
                      const PeerAddress& peer, const std::function<void()>& found,
                      const ListenerLookup& lookup, const ForegroundGrant& grant) {
  const auto start = Clock::now();
  Exchange first(peer);
  if (!first.connect(start + probeTimeout)) return false;  // refused, or nobody takes connections
  const platform::LoopbackListener listener = lookup(peer.port);
  const bool handOver =
      !initialPaths.empty() && listener.owner != platform::ListenerOwner::OtherUser;
  // Windows lets a process take the foreground only while it has the right; the companion is in
  // the background, and this start got the right from the user's double-click.
  if (handOver && listener.owner == platform::ListenerOwner::CurrentUser &&
      listener.processId != 0) {
    grant(listener.processId);
  }
  // The first request is the probe: an open request when there is a path to give, else one that
  // opens nothing. Without an HTTP answer nothing here is a companion.
  const auto target = handOver ? openTarget(initialPaths.front()) : std::nullopt;
  const auto status =
      first.get(target.value_or("/plix/open"), start + (target ? handOffTimeout : probeTimeout));
  if (!status) return false;
  if (found) found();

  if (listener.owner == platform::ListenerOwner::OtherUser) {
    base::logLine(base::cat("the companion on port ", peer.port,
                            " is another user's - handing nothing off to it"));
    dialogs.error(productName,
                  base::cat("Another user's Quenlark Companion is using port ", peer.port,
                            " on this computer, so Quenlark Companion cannot run for you at the "
                            "same time."));
    return true;
  }
  if (initialPaths.empty()) {
    base::logLine("a companion is already running - not starting a second one");
    dialogs.info(productName,
                 "Quenlark Companion is already running - look for its icon in your system tray.");
    return true;
  }
  const bool firstOk = target && *status == 200u;
  const std::vector<std::string> rest(initialPaths.begin() + 1, initialPaths.end());
  logHandOff(handOffToRunningInstance(rest, peer) && firstOk);
  return true;
}

}  // namespace app
