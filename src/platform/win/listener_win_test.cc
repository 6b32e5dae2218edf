#include <winsock2.h>

#include <ws2tcpip.h>

#include <cstdio>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/listener.h"
#include "platform/paths.h"
#include "platform/win/process_user.h"
#include "platform/win/win32.h"

namespace platform {
namespace {

// Wine before 9.17 lists every socket with owner 0: its socket table looks for the owner among
// the open files of the Windows processes, and the Unix socket is held by wineserver, not by the
// process that made it. Later versions keep the owner in wineserver.
bool wineListsNoSocketOwners() {
  using Version = const char*(CDECL*)();
  // Through void*: FARPROC's own type does not match the function's.
  const auto version = reinterpret_cast<Version>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
  if (version == nullptr) return false;
  int major = 0, minor = 0;
  std::sscanf(version(), "%d.%d", &major, &minor);
  return major < 9 || (major == 9 && minor < 17);
}

int familyOf(const char* address) {
  return std::string_view(address).find(':') == std::string_view::npos ? AF_INET : AF_INET6;
}

class TestSocket {
 public:
  explicit TestSocket(const char* address)
      : family_(familyOf(address)), s_(::socket(family_, SOCK_STREAM, IPPROTO_TCP)) {
    if (family_ == AF_INET6) {
      const DWORD off = 0;  // the wildcard then takes IPv4 connections too
      ::setsockopt(s_, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off);
    }
  }
  ~TestSocket() { ::closesocket(s_); }
  // Binds to `address` on a port the system picks; returns the port, or 0 on failure.
  std::uint16_t bind(const char* address, bool listen) {
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    v4.sin_family = AF_INET;
    v6.sin6_family = AF_INET6;
    const bool ok = family_ == AF_INET ? ::inet_pton(AF_INET, address, &v4.sin_addr) == 1
                                       : ::inet_pton(AF_INET6, address, &v6.sin6_addr) == 1;
    auto* at =
        family_ == AF_INET ? reinterpret_cast<sockaddr*>(&v4) : reinterpret_cast<sockaddr*>(&v6);
    int length = family_ == AF_INET ? sizeof v4 : sizeof v6;
    if (!ok || ::bind(s_, at, length) != 0 || (listen && ::listen(s_, 1) != 0) ||
        ::getsockname(s_, at, &length) != 0) {
      return 0;
    }
    return ntohs(family_ == AF_INET ? v4.sin_port : v6.sin6_port);
  }

 private:
  int family_;
  SOCKET s_;
};

class ListenerOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { ::WSACleanup(); }
};

TEST_F(ListenerOwnerTest, APortNobodyListensOnHasNoOwner) {
  TestSocket bound("127.0.0.1");  // holds the port, so nobody else takes it meanwhile
  const std::uint16_t port = bound.bind("127.0.0.1", false);
  ASSERT_NE(port, 0);
  EXPECT_EQ(loopbackListenerOwner(port), ListenerOwner::Unknown);
}

TEST_F(ListenerOwnerTest, OwnListenersReachingLoopback) {
  if (wineListsNoSocketOwners()) GTEST_SKIP() << "this Wine lists no owner for any socket";
  const struct {
    const char* address;
    ListenerOwner want;
  } cases[] = {
      {"127.0.0.1", ListenerOwner::CurrentUser},
      {"0.0.0.0", ListenerOwner::CurrentUser},
      {"::", ListenerOwner::CurrentUser},
      {"::1", ListenerOwner::Unknown},        // IPv6 loopback only
      {"127.0.0.2", ListenerOwner::Unknown},  // another loopback address
  };
  for (const auto& c : cases) {
    TestSocket listener(c.address);
    const std::uint16_t port = listener.bind(c.address, true);
    ASSERT_NE(port, 0) << c.address;
    EXPECT_EQ(loopbackListenerOwner(port), c.want) << c.address;
    // The process named is this one, the listener's: the one a hand-off lets come to the front.
    const LoopbackListener found = loopbackListener(port);
    EXPECT_EQ(found.owner, c.want) << c.address;
    EXPECT_EQ(found.processId, c.want == ListenerOwner::CurrentUser ? ::GetCurrentProcessId() : 0)
        << c.address;
  }
}

TEST(ProcessUser, TellsThisUsersProcessesFromNone) {
  EXPECT_EQ(win::processUser(::GetCurrentProcessId()), win::ProcessUser::Current);
  EXPECT_EQ(win::processUser(0), win::ProcessUser::Unknown);  // the idle process, never opened

  // Another process of this user: a copy of this program, never let run.
  auto exe = executablePath();
  ASSERT_TRUE(exe.ok());
  std::wstring path = win::toWide(*exe);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(::CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                               nullptr, nullptr, &si, &pi));
  const win::UniqueHandle process(pi.hProcess), thread(pi.hThread);
  EXPECT_EQ(win::processUser(pi.dwProcessId), win::ProcessUser::Current);
  ::TerminateProcess(process.get(), 0);
  ::WaitForSingleObject(process.get(), INFINITE);
}

}  // namespace
}  // namespace platform
