// UTF-8 and %q. The decoder agrees with the standard's definition of a well-formed sequence,
// and says "incomplete" exactly for a proper prefix of one; UTF-8 -> UTF-16 -> UTF-8 gives back
// valid input and replaces each invalid byte by U+FFFD; UTF-16 -> UTF-8 -> UTF-16 gives back
// the input with each unpaired surrogate replaced. quote() writes one printable line between
// double quotes that reads back, escape by escape, to exactly the input bytes.
#include <cstdint>
#include <optional>
#include <string>

#include "base/quote.h"
#include "base/utf8.h"
#include "check.h"
#include "utf8_reference.h"

namespace {

void checkDecoder(std::string_view s) {
  // At every position, so that each byte is once a lead.
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::string_view at = s.substr(i);
    char32_t got = 0, want = 0;
    bool incomplete = false;
    const std::size_t n = base::decodeUtf8Prefix(at, got, incomplete);
    const std::size_t m = fuzz::wellFormedLength(at, want);
    FUZZ_CHECK_ABOUT(n == m, base::quote(at.substr(0, 4)));
    if (n > 0) FUZZ_CHECK_ABOUT(got == want, base::quote(at.substr(0, 4)));
    FUZZ_CHECK_ABOUT(incomplete == (n == 0 && fuzz::completable(at)), base::quote(at.substr(0, 4)));
    if (n > 0) {
      std::string encoded;
      base::appendUtf8(encoded, got);
      FUZZ_CHECK(encoded == at.substr(0, n));
    }
  }
}

void checkUtf16RoundTrips(std::string_view s) {
  const std::string back = base::utf16ToUtf8(base::utf8ToUtf16(s));
  FUZZ_CHECK_ABOUT(back == fuzz::withReplacements(s), base::quote(s));
  if (fuzz::isWellFormed(s)) FUZZ_CHECK(back == s);

  // The same bytes read as UTF-16 code units.
  std::u16string units;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    units += static_cast<char16_t>(static_cast<unsigned char>(s[i]) << 8 |
                                   static_cast<unsigned char>(s[i + 1]));
  }
  std::u16string replaced = units;
  for (std::size_t i = 0; i < replaced.size(); ++i) {
    const bool high = replaced[i] >= 0xD800 && replaced[i] <= 0xDBFF;
    const bool low = replaced[i] >= 0xDC00 && replaced[i] <= 0xDFFF;
    if (high && i + 1 < replaced.size() && replaced[i + 1] >= 0xDC00 && replaced[i + 1] <= 0xDFFF) {
      ++i;
    } else if (high || low) {
      replaced[i] = 0xFFFD;
    }
  }
  const std::string utf8 = base::utf16ToUtf8(units);
  FUZZ_CHECK(fuzz::isWellFormed(utf8));
  FUZZ_CHECK(base::utf8ToUtf16(utf8) == replaced);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads `width` lower-case hex digits at the start of `s`.
std::optional<char32_t> readHex(std::string_view& s, std::size_t width) {
  if (s.size() < width) return std::nullopt;
  char32_t v = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const int d = hexDigit(s[i]);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<char32_t>(d);
  }
  s.remove_prefix(width);
  return v;
}

// The bytes a %q text stands for; nullopt when it is not one.
std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  while (!q.empty()) {
    const char c = q.front();
    q.remove_prefix(1);
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (q.empty()) return std::nullopt;
    const char e = q.front();
    q.remove_prefix(1);
    static constexpr std::string_view kFrom = "\"\\abfnrtv", kTo = "\"\\\a\b\f\n\r\t\v";
    if (const std::size_t k = kFrom.find(e); k != std::string_view::npos) {
      out += kTo[k];
    } else if (e == 'x') {
      const auto v = readHex(q, 2);
      if (!v) return std::nullopt;
      out += static_cast<char>(*v);
    } else if (e == 'u') {
      const auto v = readHex(q, 4);
      if (!v) return std::nullopt;
      fuzz::appendUtf8(out, *v);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

void checkQuote(std::string_view s) {
  const std::string q = base::quote(s);
  FUZZ_CHECK_ABOUT(fuzz::isWellFormed(q), base::quote(q));
  for (const char c : q) {
    const auto b = static_cast<unsigned char>(c);
    FUZZ_CHECK_ABOUT(b >= 0x20 && b != 0x7F, base::quote(q));
  }
  FUZZ_CHECK_ABOUT(q.find("\xE2\x80\xA8") == std::string::npos, base::quote(q));
  FUZZ_CHECK_ABOUT(q.find("\xE2\x80\xA9") == std::string::npos, base::quote(q));
  const auto back = unquote(q);
  FUZZ_CHECK_ABOUT(back && *back == s, base::quote(s) + " -> " + base::quote(q));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);
  checkDecoder(s);
  checkUtf16RoundTrips(s);
  checkQuote(s);
  return 0;
}
