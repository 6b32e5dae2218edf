// Query escaping and percent decoding. Escaping gives only unreserved bytes, '+' and %XX, and
// decodes back to the same bytes; whatever decodes, escaped again, decodes to the same bytes;
// a '%' not followed by two hex digits fails the decoding. queryValue takes anything, and in a
// query built from escaped pairs finds the value of the first pair with the key.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "base/url.h"
#include "check.h"

namespace {

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool isUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Only A-Z a-z 0-9 - _ . ~, '+' and %XX with upper-case hex.
bool isEscapedForm(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (isUnreserved(s[i]) || s[i] == '+') continue;
    if (s[i] != '%' || i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
    if (s[i + 1] >= 'a' || s[i + 2] >= 'a') return false;
    i += 2;
  }
  return true;
}

// Whether every '%' in `s` is followed by two hex digits.
bool wellFormedPercents(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

void checkEscape(std::string_view bytes) {
  const std::string escaped = base::queryEscape(bytes);
  FUZZ_CHECK_ABOUT(isEscapedForm(escaped), escaped);
  const auto back = base::queryUnescape(escaped);
  FUZZ_CHECK_ABOUT(back && *back == bytes, base::quote(bytes));
}

void checkDecode(std::string_view text) {
  for (const bool plusIsSpace : {false, true}) {
    const auto decoded = base::percentDecode(text, plusIsSpace);
    FUZZ_CHECK_ABOUT(decoded.has_value() == wellFormedPercents(text), base::quote(text));
    if (!decoded) continue;
    FUZZ_CHECK(decoded->size() <= text.size());
    if (!plusIsSpace && text.find('%') == std::string_view::npos) FUZZ_CHECK(*decoded == text);
    checkEscape(*decoded);
  }
}

// Whether a pair of `query` decodes to `key` and `value` (a pair without '=' has the empty
// value).
bool somePairHolds(std::string_view query, std::string_view key, std::string_view value) {
  for (std::size_t from = 0; from <= query.size();) {
    std::size_t amp = query.find('&', from);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view pair = query.substr(from, amp - from);
    from = amp + 1;
    const std::size_t eq = pair.find('=');
    const auto k = base::queryUnescape(pair.substr(0, eq));
    const auto v = base::queryUnescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (k && v && *k == key && *v == value) return true;
  }
  return false;
}

// A query of escaped pairs: queryValue finds the first pair with each key.
void checkBuiltQuery(FuzzedDataProvider& in) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string query;
  const int count = in.ConsumeIntegralInRange(1, 6);
  for (int i = 0; i < count; ++i) {
    std::string key = in.ConsumeBool() ? std::string(in.PickValueInArray({"index", "path", "a"}))
                                       : in.ConsumeRandomLengthString(8);
    std::string value = in.ConsumeRandomLengthString(16);
    if (i > 0) query += '&';
    query += base::queryEscape(key) + '=' + base::queryEscape(value);
    pairs.emplace_back(std::move(key), std::move(value));
  }
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    bool first = true;
    for (std::size_t j = 0; j < i; ++j) first &= pairs[j].first != pairs[i].first;
    if (!first) continue;
    const auto found = base::queryValue(query, pairs[i].first);
    FUZZ_CHECK_ABOUT(found && *found == pairs[i].second, base::quote(query));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkEscape(text);
  checkDecode(text);
  // Any query, any key: no crash, and a value found is the decoding of some pair's value.
  const std::size_t cut = text.find('\n');
  const std::string_view query = text.substr(0, cut);
  const std::string_view key = cut == std::string_view::npos ? "index" : text.substr(cut + 1);
  if (const auto value = base::queryValue(query, key)) {
    FUZZ_CHECK_ABOUT(somePairHolds(query, key, *value), base::quote(query));
  }
  FuzzedDataProvider in(data, size);
  checkBuiltQuery(in);
  return 0;
}
