// JSON string literals. The encoding of any bytes is well-formed UTF-8 holding no control
// character, no '<', '>' or '&' and no U+2028/U+2029 as such, and a JSON decoder written here
// reads it back as the input with each invalid UTF-8 byte replaced by U+FFFD. The streaming
// encoder, fed the same bytes in any pieces, writes exactly the same.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/quote.h"
#include "check.h"
#include "service/json_text.h"
#include "utf8_reference.h"

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads "\uXXXX" at the start of `s`.
std::optional<char32_t> readUnicodeEscape(std::string_view& s) {
  if (s.size() < 6 || s[0] != '\\' || s[1] != 'u') return std::nullopt;
  char32_t v = 0;
  for (std::size_t i = 2; i < 6; ++i) {
    const int d = hexDigit(s[i]);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<char32_t>(d);
  }
  s.remove_prefix(6);
  return v;
}

// A JSON string literal (RFC 8259 section 7) to its UTF-8 bytes; nullopt when malformed or
// when it escapes a lone surrogate.
std::optional<std::string> decodeJsonString(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
  s = s.substr(1, s.size() - 2);
  std::string out;
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s[0]);
    if (c == '"' || c < 0x20) return std::nullopt;
    if (c != '\\') {
      out += s[0];
      s.remove_prefix(1);
      continue;
    }
    if (s.size() < 2) return std::nullopt;
    if (s[1] == 'u') {
      auto v = readUnicodeEscape(s);
      if (!v || (*v >= 0xDC00 && *v <= 0xDFFF)) return std::nullopt;
      if (*v >= 0xD800 && *v <= 0xDBFF) {
        const auto low = readUnicodeEscape(s);
        if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
        v = 0x10000 + ((*v - 0xD800) << 10) + (*low - 0xDC00);
      }
      fuzz::appendUtf8(out, *v);
      continue;
    }
    static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
    const std::size_t k = kFrom.find(s[1]);
    if (k == std::string_view::npos) return std::nullopt;
    out += kTo[k];
    s.remove_prefix(2);
  }
  return out;
}

// No raw control character, '<', '>', '&', U+2028 or U+2029; well-formed UTF-8.
bool safeForHtmlAndScript(std::string_view s) {
  if (!fuzz::isWellFormed(s)) return false;
  if (s.find_first_of("<>&") != std::string_view::npos) return false;
  if (s.find("\xE2\x80\xA8") != std::string_view::npos) return false;
  if (s.find("\xE2\x80\xA9") != std::string_view::npos) return false;
  for (const char c : s) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string whole;
  service::appendJsonString(whole, text);
  FUZZ_CHECK_ABOUT(safeForHtmlAndScript(whole), base::quote(whole));
  const auto decoded = decodeJsonString(whole);
  FUZZ_CHECK_ABOUT(decoded.has_value(), base::quote(whole));
  FUZZ_CHECK_ABOUT(*decoded == fuzz::withReplacements(text),
                   base::quote(text) + " -> " + base::quote(whole));

  // The same bytes in pieces of 0 to 7 bytes, their lengths taken from the input's tail.
  FuzzedDataProvider cuts(data, size);
  service::JsonStringEncoder encoder;
  std::string streamed = "\"";
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t n =
        cuts.remaining_bytes() == 0 ? rest.size() : cuts.ConsumeIntegralInRange<std::size_t>(0, 7);
    encoder.feed(streamed, rest.substr(0, n));
    rest.remove_prefix(std::min(n, rest.size()));
  }
  encoder.finish(streamed);
  streamed += '"';
  FUZZ_CHECK_ABOUT(streamed == whole, base::quote(text) + " -> " + base::quote(streamed));
  return 0;
}
