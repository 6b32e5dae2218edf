// TransmitFile hands the file to the kernel, which sends it without copying it through this
// process; completion arrives through Asio's I/O completion port.
// https://learn.microsoft.com/windows/win32/api/mswsock/nf-mswsock-transmitfile
#include <mswsock.h>
#include <winsock2.h>

#include <boost/asio/windows/overlapped_ptr.hpp>
#include <memory>

#include "service/file_sender.h"

namespace service {
namespace {

// One call sends at most 2^31 - 2 bytes.
constexpr std::int64_t kMaxPerCall = 0x7FFFFFFE;

struct TransmitOp : std::enable_shared_from_this<TransmitOp> {
  boost::asio::ip::tcp::socket& socket;
  platform::ReadableFile& file;
  std::int64_t offset;
  std::int64_t left;
  std::int64_t sent = 0;
  SendFileDone done;

  TransmitOp(boost::asio::ip::tcp::socket& s, platform::ReadableFile& f, std::int64_t from,
             std::int64_t length, SendFileDone d)
      : socket(s), file(f), offset(from), left(length), done(std::move(d)) {}

  void run() {
    if (left <= 0) return done({}, sent);
    const auto chunk = static_cast<DWORD>(std::min(left, kMaxPerCall));
    boost::asio::windows::overlapped_ptr op(
        socket.get_executor(),
        [self = shared_from_this(), chunk](boost::system::error_code ec, std::size_t n) {
          self->sent += static_cast<std::int64_t>(n);
          self->offset += static_cast<std::int64_t>(n);
          self->left -= static_cast<std::int64_t>(n);
          if (ec) return self->done(ec, self->sent);
          if (n < chunk) return self->done({}, self->sent);  // the file ended early
          self->run();
        });
    op.get()->Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    op.get()->OffsetHigh = static_cast<DWORD>(offset >> 32);
    const BOOL ok =
        ::TransmitFile(socket.native_handle(), reinterpret_cast<HANDLE>(file.nativeHandle()), chunk,
                       0, op.get(), nullptr, 0);
    const DWORD err = ::WSAGetLastError();
    if (!ok && err != ERROR_IO_PENDING && err != WSA_IO_PENDING) {
      op.complete(
          boost::system::error_code(static_cast<int>(err), boost::system::system_category()), 0);
    } else {
      op.release();
    }
  }
};

}  // namespace

void asyncSendFile(boost::asio::ip::tcp::socket& socket, platform::ReadableFile& file,
                   std::int64_t offset, std::int64_t length, SendFileDone done) {
  std::make_shared<TransmitOp>(socket, file, offset, length, std::move(done))->run();
}

}  // namespace service
