// The file senders over a real loopback connection.
#include "service/file_sender.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <future>
#include <optional>
#include <string>

#include "temp_dir.h"

namespace service {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// However the stretch goes (all at once, empty, or with waits for the reader), with or without
// text before it, `done` never runs inside the call, and the reader gets the text and then the
// stretch's bytes. A text held back for the file's bytes would leave the reader waiting.
TEST(FileSender, DoneNeverRunsInsideTheCall) {
  // Larger than the sockets' buffers on both sides, so that sending it waits for the reader.
  const std::string data = pattern(std::size_t{8} << 20);
  testing_support::TempDir dir;
  const std::string path = dir.write("data.bin", data);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  const struct {
    const char* name;
    std::string before;
    std::int64_t offset, length;
  } cases[] = {
      {"empty", "", 0, 0},
      {"text alone", head, 0, 0},
      {"small", "", 10, 100},
      {"small after a head", head, 10, 100},
      {"at the end", "", static_cast<std::int64_t>(data.size()) - 5, 5},
      {"larger than the socket takes at once", head, 1, static_cast<std::int64_t>(data.size()) - 1},
      {"text larger than the socket takes at once", pattern(std::size_t{8} << 20), 0, 100},
  };
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tcp::socket reader(io);
    reader.connect(acceptor.local_endpoint());
    tcp::socket sender = acceptor.accept();
    auto file = platform::ReadableFile::open(path);
    ASSERT_TRUE(file);

    // The reader reads on its own thread with blocking calls, which need no running loop.
    auto received = std::async(std::launch::async, [&reader, n = c.before.size() + c.length] {
      std::string got(static_cast<std::size_t>(n), '\0');
      boost::system::error_code ec;
      asio::read(reader, asio::buffer(got), ec);
      return got;
    });
    std::optional<std::pair<boost::system::error_code, std::int64_t>> result;
    asyncSendFile(
        sender, asio::buffer(c.before), **file, c.offset, c.length, [] {},
        [&result](boost::system::error_code ec, std::int64_t sent) { result.emplace(ec, sent); });
    EXPECT_FALSE(result);
    io.restart();
    io.run();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->first) << result->first.message();
    EXPECT_EQ(result->second, c.length);
    EXPECT_TRUE(received.get() == c.before + data.substr(static_cast<std::size_t>(c.offset),
                                                         static_cast<std::size_t>(c.length)));
  }
}

// A connection closed while its body goes out (its deadline, or the server stopping) ends the
// send with an error and short of the stretch, whether the sender was waiting for the reader or
// letting the thread's other work go first.
TEST(FileSender, ClosedWhileSendingEndsShort) {
  const std::string data = pattern(std::size_t{32} << 20);
  testing_support::TempDir dir;
  const std::string path = dir.write("data.bin", data);
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket reader(io);
  reader.connect(acceptor.local_endpoint());
  tcp::socket sender = acceptor.accept();
  auto file = platform::ReadableFile::open(path);
  ASSERT_TRUE(file);
  auto drained = std::async(std::launch::async, [&reader] {
    std::string got(std::size_t{64} << 10, '\0');
    boost::system::error_code ec;
    while (!ec) reader.read_some(asio::buffer(got), ec);
  });
  std::optional<std::pair<boost::system::error_code, std::int64_t>> result;
  asyncSendFile(
      sender, {}, **file, 0, static_cast<std::int64_t>(data.size()), [] {},
      [&result](boost::system::error_code ec, std::int64_t sent) { result.emplace(ec, sent); });
  asio::post(io, [&sender] { sender.close(); });
  io.run();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->first);
  EXPECT_LT(result->second, static_cast<std::int64_t>(data.size()));
  drained.get();
}

}  // namespace
}  // namespace service
