// The descriptor owner: each descriptor is closed once, by whoever holds it last.
#include "platform/posix/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace platform::posix {
namespace {

bool isOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

// A descriptor of our own to hand to an owner.
int openDescriptor() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  return fd;
}

TEST(UniqueFd, ClosesOnceWhenItsLastHolderLetsGo) {
  const struct {
    const char* what;
    // Takes `fd` into owners of its own and lets them go as it says; true when `fd` must still be
    // open afterwards.
    std::function<bool(int fd)> run;
  } cases[] = {
      {"destroyed",
       [](int fd) {
         { UniqueFd owner(fd); }
         return false;
       }},
      {"moved into another, both destroyed",
       [](int fd) {
         UniqueFd first(fd);
         UniqueFd second(std::move(first));
         EXPECT_FALSE(first);
         EXPECT_EQ(second.get(), fd);
         EXPECT_TRUE(isOpen(fd));
         return false;
       }},
      {"move-assigned onto an empty one",
       [](int fd) {
         UniqueFd first(fd), second;
         second = std::move(first);
         EXPECT_FALSE(first);
         EXPECT_TRUE(isOpen(fd));
         return false;
       }},
      {"reset to nothing",
       [](int fd) {
         UniqueFd owner(fd);
         owner.reset();
         EXPECT_FALSE(owner);
         EXPECT_FALSE(isOpen(fd));
         return false;
       }},
      {"released", [](int fd) { return UniqueFd(fd).release() == fd; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = openDescriptor();
    const bool stillOpen = c.run(fd);
    EXPECT_EQ(isOpen(fd), stillOpen);
    if (stillOpen) ::close(fd);
  }
}

// A new descriptor given to an owner, or moved onto it, replaces the one it held, which closes at
// once; one that was moved away is never closed by the holder it left, even after its number is
// reused.
TEST(UniqueFd, ReplacingClosesTheOldDescriptorOnly) {
  const int a = openDescriptor(), b = openDescriptor();
  UniqueFd owner(a), other(b);
  owner = std::move(other);
  EXPECT_FALSE(isOpen(a));
  EXPECT_EQ(owner.get(), b);
  owner.reset(openDescriptor());
  EXPECT_FALSE(isOpen(b));
  const int reused = openDescriptor();  // likely a's or b's number again
  { UniqueFd left(std::move(owner)); }
  other.reset();
  EXPECT_TRUE(isOpen(reused));
  ::close(reused);
}

TEST(UniqueFd, NegativeMeansNone) {
  UniqueFd none(-1);
  EXPECT_FALSE(none);
  EXPECT_EQ(none.get(), -1);
  none.reset();  // nothing to close
  EXPECT_EQ(none.release(), -1);
}

}  // namespace
}  // namespace platform::posix
