// Sends file bodies with sendfile, waiting on the socket through Asio. It lives in the service
// rather than in platform/posix because it works on Asio's socket, and only the service compiles
// Asio.
#include <sys/sendfile.h>

#include <cerrno>
#include <memory>

#include "service/file_sender.h"

namespace service {
namespace {

// Keeps calling sendfile until the stretch is sent, waiting for the socket to take more
// whenever its buffer is full, so a large file never holds a thread.
struct SendFileOp : std::enable_shared_from_this<SendFileOp> {
  boost::asio::ip::tcp::socket& socket;
  platform::ReadableFile& file;
  off_t offset;
  std::int64_t left;
  std::int64_t sent = 0;
  SendFileProgress progress;
  SendFileDone done;

  SendFileOp(boost::asio::ip::tcp::socket& s, platform::ReadableFile& f, std::int64_t from,
             std::int64_t length, SendFileProgress p, SendFileDone d)
      : socket(s),
        file(f),
        offset(from),
        left(length),
        progress(std::move(p)),
        done(std::move(d)) {}

  void run() {
    const int out = socket.native_handle();
    const int in = file.nativeHandle();
    while (left > 0) {
      const std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 30));
      const ssize_t n = ::sendfile(out, in, &offset, chunk);
      if (n > 0) {
        sent += n;
        left -= n;
        continue;
      }
      if (n == 0) break;  // the file is shorter than it was
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        socket.async_wait(boost::asio::ip::tcp::socket::wait_write,
                          [self = shared_from_this()](boost::system::error_code ec) {
                            if (ec) return self->done(ec, self->sent);
                            self->progress();  // the reader made room
                            self->run();
                          });
        return;
      }
      return done(boost::system::error_code(errno, boost::system::system_category()), sent);
    }
    done({}, sent);
  }
};

}  // namespace

void asyncSendFile(boost::asio::ip::tcp::socket& socket, platform::ReadableFile& file,
                   std::int64_t offset, std::int64_t length, SendFileProgress progress,
                   SendFileDone done) {
  if (!socket.native_non_blocking()) {  // once per connection: the flag is remembered
    boost::system::error_code ec;
    socket.native_non_blocking(true, ec);
    if (ec) return done(ec, 0);
  }
  std::make_shared<SendFileOp>(socket, file, offset, length, std::move(progress), std::move(done))
      ->run();
}

}  // namespace service
