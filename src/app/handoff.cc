#include "app/handoff.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <optional>

#include "base/logger.h"
#include "base/text.h"
#include "base/url.h"
#include "platform/paths.h"

namespace app {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// GET `target` straight to the peer (never through a proxy, with no Origin), with `limit`
// covering the whole exchange up to the response head. The status, or nullopt for a
// transport failure (refused, reset, timed out, not HTTP).
std::optional<unsigned> get(const PeerAddress& peer, const std::string& target,
                            std::chrono::milliseconds limit) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, base::cat(peer.host, ':', peer.port));
  request.set(http::field::connection, "close");
  std::optional<unsigned> status;

  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4(peer.host, ec), peer.port);
  if (ec) return std::nullopt;
  socket.async_connect(endpoint, [&](boost::system::error_code ec) {
    if (ec) return;
    http::async_write(socket, request, [&](boost::system::error_code ec, std::size_t) {
      if (ec) return;
      http::async_read_header(socket, buffer, parser,
                              [&](boost::system::error_code ec, std::size_t) {
                                if (!ec) status = parser.get().result_int();
                              });
    });
  });
  io.run_for(limit);
  return status;  // the body is never read; the connection closes with the socket
}

}  // namespace

bool alreadyRunning(const PeerAddress& peer) {
  return get(peer, "/plix/open", probeTimeout).has_value();
}

bool handOffToRunningInstance(const std::vector<std::string>& paths, const PeerAddress& peer) {
  bool ok = true;
  for (const auto& path : paths) {
    const auto absolute = platform::absolutePath(path);
    if (!absolute) {
      ok = false;
      continue;
    }
    const auto status =
        get(peer, "/plix/open?path=" + base::queryEscape(*absolute), handOffTimeout);
    if (status != 200u) ok = false;
  }
  return ok;
}

void runAlreadyRunning(const std::vector<std::string>& initialPaths, platform::Dialogs& dialogs,
                       const PeerAddress& peer, const ListenerLookup& lookup,
                       const ForegroundGrant& grant) {
  const platform::LoopbackListener listener = lookup(peer.port);
  if (listener.owner == platform::ListenerOwner::OtherUser) {
    base::logLine(base::cat("the companion on port ", peer.port,
                            " is another user's - handing nothing off to it"));
    dialogs.error(productName,
                  base::cat("Another user's Quenlark Companion is using port ", peer.port,
                            " on this computer, so Quenlark Companion cannot run for you at the "
                            "same time."));
    return;
  }
  if (initialPaths.empty()) {
    base::logLine("a companion is already running - not starting a second one");
    dialogs.info(productName,
                 "Quenlark Companion is already running - look for its icon in your system tray.");
    return;
  }
  // Windows lets a process take the foreground only while it has the right; the companion is in
  // the background, and this start got the right from the user's double-click.
  if (listener.owner == platform::ListenerOwner::CurrentUser && listener.processId != 0) {
    grant(listener.processId);
  }
  if (handOffToRunningInstance(initialPaths, peer)) {
    base::logLine(
        "a companion is already running - handed the requested file(s) off to it instead of "
        "starting a second one");
  } else {
    base::logLine(
        "a companion is already running, but could not hand the requested file(s) off to it");
  }
}

}  // namespace app
