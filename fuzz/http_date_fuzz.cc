// HTTP dates. A text that parses, in any of the three forms, formats back to an IMF-fixdate
// that parses to the same time; an IMF-fixdate formats back to itself but for the weekday,
// which is not checked. Every time in the years 0000-9999 that IMF-fixdate can name formats
// to a date that parses back to it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "base/quote.h"
#include "check.h"
#include "service/http_date.h"

namespace {

// "Sun, 06 Nov 1994 08:49:37 GMT": the shape alone, character by character.
bool looksLikeImfFixdate(std::string_view s) {
  constexpr std::string_view kShape = "aaa, 00 aaa 0000 00:00:00 GMT";
  if (s.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (kShape[i] == '0'   ? !(c >= '0' && c <= '9')
        : kShape[i] == 'a' ? !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
                           : c != kShape[i]) {
      return false;
    }
  }
  return true;
}

// The weekday of `t`, counted from the epoch, a Thursday.
std::string_view weekdayOf(std::int64_t t) {
  static constexpr std::string_view kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  const std::int64_t day = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  return kDays[((day % 7) + 7) % 7];
}

void checkFormatted(std::int64_t t, std::string_view about) {
  const std::string text = service::formatHttpDate(t);
  FUZZ_CHECK_ABOUT(looksLikeImfFixdate(text), std::string(about) + " -> " + text);
  FUZZ_CHECK_ABOUT(text.starts_with(weekdayOf(t)), std::string(about) + " -> " + text);
  const auto again = service::parseHttpDate(text);
  FUZZ_CHECK_ABOUT(again && *again == t, std::string(about) + " -> " + text);
}

// The first and last second IMF-fixdate can name: 0000-01-01 and 9999-12-31 23:59:59.
constexpr std::int64_t kFirst = -62167219200;
constexpr std::int64_t kLast = 253402300799;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto t = service::parseHttpDate(text)) {
    FUZZ_CHECK(*t >= kFirst && *t <= kLast);
    checkFormatted(*t, base::quote(text));
    // Only the weekday may differ from what was parsed, when that was an IMF-fixdate.
    const bool imf = text.size() == 29 && text[3] == ',';
    if (imf) FUZZ_CHECK_ABOUT(service::formatHttpDate(*t).substr(3) == text.substr(3), text);
  }
  if (size >= 8) {
    FuzzedDataProvider in(data, size);
    const std::int64_t t = in.ConsumeIntegralInRange<std::int64_t>(kFirst, kLast);
    checkFormatted(t, std::to_string(t));
  }
  return 0;
}
