// Reads the file with overlapped ReadFile into two small buffers and writes them to the socket,
// one filling while the other is sent, all completions arriving through Asio's I/O completion
// port. It lives in the service rather than in platform/win because it works on Asio's socket
// and handle types, and only the service compiles Asio.
//
// Not TransmitFile: client editions of Windows run at most two TransmitFile calls at a time on the
// whole machine and queue the rest, so two downloads held by readers that stopped reading would
// hold back every other file body.
// https://learn.microsoft.com/windows/win32/api/mswsock/nf-mswsock-transmitfile
#include <windows.h>

#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/windows/random_access_handle.hpp>
#include <boost/asio/write.hpp>
#include <memory>

#include "platform/win/win32.h"
#include "service/file_sender.h"

namespace service {
namespace {

namespace asio = boost::asio;
using ErrorCode = boost::system::error_code;

// Two of these per transfer bound its memory, whatever the file's size.
constexpr std::size_t kBufferSize = 64 * 1024;

struct Buffer {
  std::unique_ptr<char[]> bytes = std::make_unique<char[]>(kBufferSize);
  std::size_t filled = 0;  // 0: free for the next read
};

// Reads and writes alternate between the two buffers in order: buffer i is filled by reads
// number i, i + 2, ... and sent in the same order, so the bytes go out as they lie in the file.
// Everything runs on the socket's executor (the connection's lane, one thread), so the state needs
// no lock.
class SendOp : public std::enable_shared_from_this<SendOp> {
 public:
  SendOp(asio::ip::tcp::socket& socket, asio::windows::random_access_handle file,
         std::int64_t offset, std::int64_t length, SendFileProgress progress, SendFileDone done)
      : socket_(socket),
        file_(std::move(file)),
        offset_(offset),
        unread_(length),
        progress_(std::move(progress)),
        done_(std::move(done)) {}

  // After the text before the stretch has gone.
  void start(ErrorCode ec) {
    failure_ = ec;
    pump();
  }

  // Starts the next read and the next write where their buffers allow; reports once both have
  // stopped and nothing is left to do.
  void pump() {
    if (!reading_ && !ended_ && !failure_ && unread_ > 0 && buffers_[nextRead_].filled == 0) read();
    if (!writing_ && !failure_ && buffers_[nextWrite_].filled > 0) write();
    if (reading_ || writing_) return;
    if (failure_ || unread_ == 0 || ended_) finish();
  }

 private:
  void read() {
    Buffer& buffer = buffers_[nextRead_];
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(unread_, kBufferSize));
    reading_ = true;
    file_.async_read_some_at(
        static_cast<std::uint64_t>(offset_), asio::buffer(buffer.bytes.get(), want),
        [self = shared_from_this()](ErrorCode ec, std::size_t n) { self->onRead(ec, n); });
  }

  void onRead(ErrorCode ec, std::size_t n) {
    reading_ = false;
    if (ec == asio::error::eof || (!ec && n == 0)) {
      ended_ = true;  // the file is shorter than it was when the reply was planned
    } else if (ec) {
      failure_ = ec;
    } else {
      buffers_[nextRead_].filled = n;
      nextRead_ ^= 1;
      offset_ += static_cast<std::int64_t>(n);
      unread_ -= static_cast<std::int64_t>(n);
    }
    pump();
  }

  void write() {
    Buffer& buffer = buffers_[nextWrite_];
    writing_ = true;
    asio::async_write(
        socket_, asio::buffer(buffer.bytes.get(), buffer.filled),
        [self = shared_from_this()](ErrorCode ec, std::size_t n) { self->onWrite(ec, n); });
  }

  void onWrite(ErrorCode ec, std::size_t n) {
    writing_ = false;
    sent_ += static_cast<std::int64_t>(n);
    if (ec) {
      failure_ = ec;
    } else {
      progress_();  // the reader took a buffer's worth
      buffers_[nextWrite_].filled = 0;
      nextWrite_ ^= 1;
    }
    pump();
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    auto done = std::move(done_);
    done(failure_, sent_);
  }

  asio::ip::tcp::socket& socket_;
  asio::windows::random_access_handle file_;  // closes the reopened handle with the operation
  std::int64_t offset_;                       // where the next read starts
  std::int64_t unread_;
  std::int64_t sent_ = 0;
  SendFileProgress progress_;
  SendFileDone done_;
  std::array<Buffer, 2> buffers_;
  int nextRead_ = 0;
  int nextWrite_ = 0;
  bool reading_ = false;
  bool writing_ = false;
  bool ended_ = false;
  bool finished_ = false;
  ErrorCode failure_;
};

ErrorCode lastError() {
  return ErrorCode(static_cast<int>(::GetLastError()), boost::system::system_category());
}

}  // namespace

void asyncSendFile(asio::ip::tcp::socket& socket, asio::const_buffer before,
                   platform::ReadableFile& file, std::int64_t offset, std::int64_t length,
                   SendFileProgress progress, SendFileDone done) {
  auto fail = [&](ErrorCode ec) {
    asio::post(socket.get_executor(), [done = std::move(done), ec] { done(ec, 0); });
  };
  // The file was opened for plain, waiting reads; a second handle on the same open file reads
  // overlapped, so that the completion port reports its reads.
  // https://learn.microsoft.com/windows/win32/api/winbase/nf-winbase-reopenfile
  platform::win::UniqueHandle overlapped(::ReOpenFile(
      file.nativeHandle(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      FILE_FLAG_OVERLAPPED | FILE_FLAG_SEQUENTIAL_SCAN));
  if (!overlapped.valid()) return fail(lastError());
  asio::windows::random_access_handle handle(socket.get_executor());
  ErrorCode ec;
  handle.assign(overlapped.get(), ec);
  if (ec) return fail(ec);
  overlapped.release();  // the Asio handle owns it now
  auto op = std::make_shared<SendOp>(socket, std::move(handle), offset, length, std::move(progress),
                                     std::move(done));
  if (before.size() == 0) {
    // Started from the executor like every later step, so `done` never runs inside this call.
    return asio::post(socket.get_executor(), [op] { op->pump(); });
  }
  asio::async_write(socket, before, [op](ErrorCode ec, std::size_t) { op->start(ec); });
}

}  // namespace service
