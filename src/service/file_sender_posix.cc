// Sends file bodies with sendfile, waiting on the socket through Asio. It lives in the service
// rather than in platform/posix because it works on Asio's socket, and only the service compiles
// Asio.
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <memory>

#include "service/file_sender.h"

namespace service {
namespace {

// The most one sendfile call moves. A reader that keeps up never fills the socket, so without a
// bound one call could move the whole file while the other connections on its thread wait.
// The body is not corked (TCP_CORK): with these turns, corking cost the sender about a quarter
// more CPU per GiB on loopback than letting each call push what it moved.
constexpr std::size_t kTurnBytes = 2 * 1024 * 1024;

// Sends the text before the stretch, then keeps calling sendfile until the stretch is sent, so a
// large file never holds a thread:
// - whenever the socket's buffer is full, it waits for the socket to take more;
// - after each whole turn it lets the thread's other work go first.
// The first call is made at once, inside asyncSendFile; a stretch it finishes is reported through
// the executor all the same.
struct SendFileOp : std::enable_shared_from_this<SendFileOp> {
  boost::asio::ip::tcp::socket& socket;
  boost::asio::const_buffer before;  // what is left of the text
  platform::ReadableFile& file;
  off_t offset;
  std::int64_t left;
  std::int64_t sent = 0;
  SendFileProgress progress;
  SendFileDone done;

  SendFileOp(boost::asio::ip::tcp::socket& s, boost::asio::const_buffer text,
             platform::ReadableFile& f, std::int64_t from, std::int64_t length, SendFileProgress p,
             SendFileDone d)
      : socket(s),
        before(text),
        file(f),
        offset(from),
        left(length),
        progress(std::move(p)),
        done(std::move(d)) {}

  // `initiating`: called from asyncSendFile itself, whose caller must not see `done` run yet.
  void run(bool initiating) {
    const int out = socket.native_handle();
    const int in = file.nativeHandle();
    while (before.size() > 0) {
      // MSG_MORE keeps the text back for the file's first bytes, even with TCP_NODELAY; the last
      // sendfile call of the stretch pushes it all. Without a stretch nothing would push it.
      const int more = left > 0 ? MSG_MORE : 0;
      const ssize_t n = ::send(out, before.data(), before.size(), more | MSG_NOSIGNAL);
      if (n >= 0) {
        before += static_cast<std::size_t>(n);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return waitForRoom();
      return finish(boost::system::error_code(errno, boost::system::system_category()), initiating);
    }
    while (left > 0) {
      const std::size_t chunk = static_cast<std::size_t>(
          std::min<std::int64_t>(left, static_cast<std::int64_t>(kTurnBytes)));
      const ssize_t n = ::sendfile(out, in, &offset, chunk);
      if (n > 0) {
        sent += n;
        left -= n;
        if (left > 0 && static_cast<std::size_t>(n) == chunk) return nextTurn();
        continue;
      }
      if (n == 0) break;  // the file is shorter than it was
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return waitForRoom();
      return finish(boost::system::error_code(errno, boost::system::system_category()), initiating);
    }
    finish({}, initiating);
  }

  // Once the reader has made room.
  void waitForRoom() {
    socket.async_wait(
        boost::asio::ip::tcp::socket::wait_write,
        [self = shared_from_this()](boost::system::error_code ec) { self->resume(ec); });
  }

  void nextTurn() {
    boost::asio::post(socket.get_executor(), [self = shared_from_this()] {
      // The connection may have been closed meanwhile (its deadline, or the server stopping).
      self->resume(self->socket.is_open() ? boost::system::error_code()
                                          : boost::asio::error::operation_aborted);
    });
  }

  // Goes on after a wait: the reader has taken bytes since the last call.
  void resume(boost::system::error_code ec) {
    if (ec) return finish(ec, false);
    progress();
    run(false);
  }

  void finish(boost::system::error_code ec, bool initiating) {
    if (!initiating) return done(ec, sent);
    boost::asio::post(socket.get_executor(),
                      [done = std::move(done), ec, sent = sent] { done(ec, sent); });
  }
};

}  // namespace

void asyncSendFile(boost::asio::ip::tcp::socket& socket, boost::asio::const_buffer before,
                   platform::ReadableFile& file, std::int64_t offset, std::int64_t length,
                   SendFileProgress progress, SendFileDone done) {
  if (!socket.native_non_blocking()) {  // once per connection: the flag is remembered
    boost::system::error_code ec;
    socket.native_non_blocking(true, ec);
    if (ec) {
      return boost::asio::post(socket.get_executor(),
                               [done = std::move(done), ec] { done(ec, 0); });
    }
  }
  const auto op = std::make_shared<SendFileOp>(socket, before, file, offset, length,
                                               std::move(progress), std::move(done));
  op->run(true);
}

}  // namespace service
