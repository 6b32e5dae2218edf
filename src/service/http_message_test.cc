#include "service/http_message.h"

#include <gtest/gtest.h>

namespace service {
namespace {

TEST(SplitTarget, PathDecodedQueryKeptAsSent) {
  const struct {
    std::string_view target;
    std::string path, query;
  } cases[] = {
      {"/plix/file?index=0", "/plix/file", "index=0"},
      {"/", "/", ""},
      {"/p?", "/p", ""},
      {"/p?a?b=%zz", "/p", "a?b=%zz"},  // the first '?' splits; the query is not decoded here
      {"/My%20Notes.MD?x=%41", "/My Notes.MD", "x=%41"},
      {"/a+b", "/a+b", ""},  // '+' is a space only in a query
      {"/%2F%3Fx", "//?x", ""},
      {std::string_view("/a%00b"), std::string("/a\0b", 4), ""},  // refused later, by the router
      {"//plix/./handshake", "//plix/./handshake", ""},           // cleaned later, by the router
      // Absolute form: the authority is dropped.
      {"http://127.0.0.1:47821/plix/handshake?x=1", "/plix/handshake", "x=1"},
      {"https://h", "/", ""},
      {"http://h/", "/", ""},
  };
  for (const auto& c : cases) {
    const auto parts = splitTarget(c.target);
    ASSERT_TRUE(parts.has_value()) << c.target;
    EXPECT_EQ(parts->path, c.path) << c.target;
    EXPECT_EQ(parts->query, c.query) << c.target;
  }
}

TEST(SplitTarget, NotAPath) {
  for (const std::string_view target : {
           "",
           "*",                // asterisk form
           "127.0.0.1:47821",  // authority form
           "plix/file",
           "http://h?x=1",  // absolute form with a query but no path
           "/%zz",
           "/a%4",
           "/a%",
       }) {
    EXPECT_FALSE(splitTarget(target).has_value()) << target;
  }
}

}  // namespace
}  // namespace service
