/*
 * Compares JSON string output with exact expected bytes, in one call and in pieces, and does the
 * same for the handshake record. The one-call result serves as the reference for the piecewise
 * encoder, so the escape table has to hold for the split test to mean much.
 */
#include "service/json_text.h"

#include <gtest/gtest.h>

#include "service/handshake.h"

namespace service {
namespace {

std::string json(std::string_view s) {
  std::string out;
  appendJsonString(out, s);
  return out;
}

TEST(JsonString, Escapes) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", R"("")"},
      {"a&b<c>d", R"("a\u0026b\u003cc\u003ed")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},  // U+FFFD itself is copied
      {"\xC3\xA9", "\"\xC3\xA9\""},
      {"\xFF\x80", R"("\ufffd\ufffd")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},            // truncated: one per byte
      {"\xC0\xAF", R"("\ufffd\ufffd")"},            // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
      {"\xF8\x88\x80\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(json(c.in), c.out) << c.out;
}

TEST(JsonStringEncoder, AnySplitEncodesLikeTheWhole) {
  // Mixes whole sequences of two, three and four bytes with two that are cut short inside the
  // text, a lone 0xFF and characters that need escapes.
  const std::string text =
      "a\xC3\xA9<\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82x\xFF\xF0\x9F\x98\xE2\x80\xA8\"";
  const std::string whole = json(text);
  for (std::size_t a = 0; a <= text.size(); ++a) {
    // Starting b at a lets pieces be empty. With a = 8 and b = 9 the four-byte sequence at offset
    // 7 arrives as F0, 9F, then 98 80, so held bytes must build up over two feeds.
    for (std::size_t b = a; b <= text.size(); ++b) {
      JsonStringEncoder enc;
      // The encoder writes no quotes, so they are added here to match the literal.
      std::string out = "\"";
      enc.feed(out, std::string_view(text).substr(0, a));
      enc.feed(out, std::string_view(text).substr(a, b - a));
      enc.feed(out, std::string_view(text).substr(b));
      enc.finish(out);
      out += '"';
      ASSERT_EQ(out, whole) << "split at " << a << "," << b;
    }
  }
}

TEST(Handshake, RecordBytes) {
  EXPECT_EQ(
      handshakeJson({}),
      R"({"status":"ok","companion":"plix-companion","version":"0.4.0-experimental","files":null})"
      "\n");
  // index follows list order from 0, and the first string of each entry stays out of the record.
  EXPECT_EQ(
      handshakeJson({{"/p/a&b.pdf", "a&b.pdf", 10, "application/pdf"},
                     {"/p/n", "n", 0, "application/octet-stream"}}),
      R"({"status":"ok","companion":"plix-companion","version":"0.4.0-experimental","files":[)"
      R"({"index":0,"fileName":"a\u0026b.pdf","fileSize":10,"contentType":"application/pdf"},)"
      R"({"index":1,"fileName":"n","fileSize":0,"contentType":"application/octet-stream"}]})"
      "\n");
}

}  // namespace
}  // namespace service
