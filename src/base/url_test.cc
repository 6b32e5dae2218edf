/*
 * Checks the escapers and the query reader against literal expectations. Each table row is
 * escaped, compared with its expected text and decoded back to its input, so the two directions
 * must agree. Query rows decode '+' as a space, path rows leave it alone.
 */
#include "base/url.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(QueryEscape, KeepsUnreservedAndEscapesEveryOtherByte) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"My Notes.MD", "My+Notes.MD"},
      {"a&b=c+d%e#f", "a%26b%3Dc%2Bd%25e%23f"},
      {R"(C:\My Files\résumé.pdf)", "C%3A%5CMy+Files%5Cr%C3%A9sum%C3%A9.pdf"},
      {"/tmp/x", "%2Ftmp%2Fx"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(queryEscape(c.in), c.out);
    EXPECT_EQ(queryUnescape(c.out), std::string(c.in));  // the open route's inverse
  }
}

TEST(PathEscape, KeepsWhatAPathMayHoldAndEscapesTheRest) {
  // The last row passes its length, 6, because a view built from the literal alone would end at
  // the NUL byte.
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"/plix/file/0", "/plix/file/0"},
      {"/a-b._~!$&'()*+,;=:@/", "/a-b._~!$&'()*+,;=:@/"},
      {"/a b/%?#[]\\", "/a%20b/%25%3F%23%5B%5D%5C"},
      {std::string_view("/r\xC3\xA9\x00\x7F", 6), "/r%C3%A9%00%7F"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pathEscape(c.in), c.out) << c.in;
    EXPECT_EQ(percentDecode(c.out, false), std::string(c.in));
  }
}

TEST(QueryValue, FirstWellFormedValueDecoded) {
  EXPECT_EQ(queryValue("index=2&index=3", "index"), "2");
  EXPECT_EQ(queryValue("a=1&index=", "index"), "");
  EXPECT_EQ(queryValue("index", "index"), "");
  EXPECT_EQ(queryValue("path=C%3A%5Ca+b.pdf", "path"), "C:\\a b.pdf");
  EXPECT_EQ(queryValue("path=%zz&path=ok", "path"), "ok");  // a bad escape skips that pair
  // ';' does not split pairs: the first pair is x with the value "1;index=2", so the match is the
  // second.
  EXPECT_EQ(queryValue("x=1;index=2&index=5", "index"), "5");
  EXPECT_EQ(queryValue("", "index"), std::nullopt);
  // The whole key must match, not just its beginning.
  EXPECT_EQ(queryValue("indexx=1", "index"), std::nullopt);
  EXPECT_EQ(queryUnescape("%4"), std::nullopt);
}

}  // namespace
}  // namespace base
