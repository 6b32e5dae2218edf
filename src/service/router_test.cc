/*
 * Checks by table that cleaning removes doubled slashes and dot elements, keeps a trailing slash,
 * and turns an empty or fully cancelled path into "/".
 */
#include "service/router.h"

#include <gtest/gtest.h>

namespace service {
namespace {

TEST(CleanRequestPath, Table) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"/plix/handshake", "/plix/handshake"},
      {"/plix//handshake", "/plix/handshake"},
      {"/plix/./handshake", "/plix/handshake"},
      {"/x/../plix/file", "/plix/file"},
      {"/plix/", "/plix/"},
      {"//", "/"},
      {"", "/"},
      {"/a/..", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanRequestPath(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace service
