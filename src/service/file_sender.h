// Sends a stretch of an open file on a connection: sendfile on Linux, which copies nothing
// through this process; overlapped reads into two small buffers on Windows. One implementation
// per OS (file_sender_posix.cc, file_sender_win.cc); only the server includes this.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>

#include "platform/readable_file.h"

namespace service {

// Called on the socket's executor with the bytes sent. Fewer bytes than asked and no error means
// the file ended early (it shrank while being sent).
using SendFileDone = std::function<void(boost::system::error_code, std::int64_t sent)>;

// Called on the socket's executor each time the reader has taken more of the body, after the
// socket had been full; the caller's send deadline counts from there.
using SendFileProgress = std::function<void()>;

// Sends `before` (a reply's head, a part's head), then `length` bytes of `file` from `offset`.
// On Linux the text is held back until the file's first bytes join it, so that the two leave in
// one segment rather than the text in a small packet of its own. The socket, the file and the
// text must outlive the call; `sent` counts the file's bytes only.
// As with Asio's own operations, neither `done` nor `progress` ever runs inside this call, even
// when the stretch is sent at once or is empty, or the call fails at once: completions go through
// the socket's executor as if posted. So a caller that starts the next stretch from `done` does
// not go deeper into the stack with each one.
void asyncSendFile(boost::asio::ip::tcp::socket& socket, boost::asio::const_buffer before,
                   platform::ReadableFile& file, std::int64_t offset, std::int64_t length,
                   SendFileProgress progress, SendFileDone done);

}  // namespace service
