// Programs of another account reach the companion's port like any other, and get nothing from
// it: a child gives up root and asks for everything, while the owner's own requests go on.
#include <grp.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "base/url.h"
#include "companion_fixture.h"
#include "http_client.h"
#include "log_capture.h"

namespace {

using testing_http::parse;
using testing_http::withoutDate;
using testing_support::LogCapture;
using testing_support::RunningCompanion;
using testing_support::TempDir;

constexpr uid_t kOtherAccount = 12345;

// One exchange, in memory shared with the child: the child writes only the reply.
struct SharedExchange {
  char request[1024];
  std::size_t requestSize;
  char reply[4096];
  std::size_t replySize;
};

// In the forked child of a threaded process: system calls only, then _exit. Each request goes
// on a connection of its own, and the reply is read until the companion closes.
[[noreturn]] void askAsAnotherAccount(std::uint16_t port, SharedExchange* exchanges,
                                      std::size_t count) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherAccount) != 0 ||
      ::setuid(kOtherAccount) != 0) {
    ::_exit(2);
  }
  for (std::size_t i = 0; i < count; ++i) {
    auto& x = exchanges[i];
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    const timeval wait{10, 0};  // a companion that never answers fails the test, not hangs it
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) ::_exit(3);
    if (::write(s, x.request, x.requestSize) != static_cast<ssize_t>(x.requestSize)) ::_exit(4);
    x.replySize = 0;
    for (;;) {
      const ssize_t n = ::read(s, x.reply + x.replySize, sizeof x.reply - x.replySize);
      if (n <= 0) break;
      x.replySize += static_cast<std::size_t>(n);
    }
    ::close(s);
  }
  ::_exit(0);
}

std::string withOrigin(std::string_view method, std::string_view target, std::uint16_t port) {
  return base::cat(method, ' ', target, " HTTP/1.1\r\nHost: 127.0.0.1:", port,
                   "\r\nOrigin: http://localhost:1\r\nConnection: close\r\n\r\n");
}

std::string openRequest(std::string_view path, std::uint16_t port) {
  return base::cat("POST /plix/open?path=", base::queryEscape(path),
                   " HTTP/1.1\r\nHost: 127.0.0.1:", port, "\r\nConnection: close\r\n\r\n");
}

TEST(OtherAccounts, AreRefusedEverythingWhileTheOwnerIsServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another account";
  TempDir dir;
  const std::string secret = dir.write("id_key", "secret");
  const std::string other = dir.write("notes.md", "# x");
  LogCapture log;
  RunningCompanion companion({secret});
  const auto port = companion.port();

  const std::vector<std::string> requests = {
      withOrigin("GET", "/plix/handshake", port),    openRequest(other, port),
      withOrigin("GET", "/plix/file?index=0", port), withOrigin("HEAD", "/plix/file?index=0", port),
      withOrigin("GET", "/plix/tail?index=0", port), withOrigin("POST", "/plix/shutdown", port),
  };
  const std::size_t bytes = sizeof(SharedExchange) * requests.size();
  void* shared = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* exchanges = static_cast<SharedExchange*>(shared);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    ASSERT_LT(requests[i].size(), sizeof exchanges[i].request);
    requests[i].copy(exchanges[i].request, requests[i].size());
    exchanges[i].requestSize = requests[i].size();
  }
  const auto opened = companion.launcher.targets();  // the start opens the first file's page
  const pid_t child = ::fork();
  if (child == 0) askAsAnotherAccount(port, exchanges, requests.size());
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  const std::string refusal =
      "HTTP/1.1 403 Forbidden\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Content-Length: 32\r\n"
      "Connection: close\r\n\r\n";
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const bool head = requests[i].starts_with("HEAD");
    EXPECT_EQ(withoutDate({exchanges[i].reply, exchanges[i].replySize}),
              refusal + (head ? "" : "not available to other accounts\n"))
        << requests[i];
  }
  ::munmap(shared, bytes);

  // Nothing was catalogued, opened or stopped; one line tells of all six refusals.
  EXPECT_EQ(companion.core.store().count(), 1);
  EXPECT_EQ(companion.launcher.targets(), opened);
  EXPECT_EQ(log.count("refused a connection from a program of another account"), 1);
  EXPECT_EQ(log.count("shutdown requested"), 0);
  EXPECT_EQ(log.count("the system does not tell"), 0);

  // The owner's own requests are served as ever.
  const auto handshake =
      parse(testing_http::exchange(port, withOrigin("GET", "/plix/handshake", port)));
  EXPECT_EQ(handshake.status, 200);
  EXPECT_NE(handshake.body.find(R"("fileName":"id_key")"), std::string::npos);
  EXPECT_EQ(parse(testing_http::exchange(port, withOrigin("GET", "/plix/file?index=0", port))).body,
            "secret");
  EXPECT_EQ(parse(testing_http::exchange(port, openRequest(other, port))).status, 200);
  EXPECT_EQ(companion.core.store().count(), 2);
  EXPECT_EQ(log.count("refused a connection"), 1);
}

}  // namespace
