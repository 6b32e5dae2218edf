// Conditional requests. The outcome of If-Match, If-Unmodified-Since, If-None-Match and
// If-Modified-Since, and whether If-Range lets a Range through, agree with RFC 9110 section 13
// as worked out here on its own: entity-tag lists read by the strict grammar (files have no
// entity tag, so only "*" matches), dates by parseHttpDate. Where a list is outside the strict
// grammar and holds a '*', either reading of it is accepted; without a '*' it matches nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/quote.h"
#include "check.h"
#include "service/conditional.h"
#include "service/http_date.h"

namespace {

using service::Precondition;

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool isEtagChar(unsigned char c) {
  return c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80;
}

// entity-tag = [ "W/" ] DQUOTE *etagc DQUOTE
bool isEntityTag(std::string_view s) {
  if (s.starts_with("W/")) s.remove_prefix(2);
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (const char c : s.substr(1, s.size() - 2)) {
    if (!isEtagChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Whether `value` ("*" / #entity-tag) names "*": nullopt when it is outside that grammar. List
// elements may be empty; entity tags hold no comma, so splitting at commas is exact.
std::optional<bool> strictStar(std::string_view value) {
  if (trimmed(value) == "*") return true;
  for (std::size_t from = 0; from <= value.size();) {
    std::size_t comma = value.find(',', from);
    if (comma == std::string_view::npos) comma = value.size();
    const std::string_view element = trimmed(value.substr(from, comma - from));
    from = comma + 1;
    if (!element.empty() && !isEntityTag(element)) return std::nullopt;
  }
  return false;
}

// The readings of a list that the service may take: one when the strict grammar decides.
std::vector<bool> starReadings(std::string_view value) {
  if (const auto star = strictStar(value)) return {*star};
  if (value.find('*') == std::string_view::npos) return {false};
  return {false, true};
}

struct Case {
  std::string method;
  std::optional<std::int64_t> modified;
  std::optional<std::string> ifMatch, ifNoneMatch, ifModifiedSince, ifUnmodifiedSince, ifRange;
};

// RFC 9110 section 13.2.2, steps 1 to 4 and 6, given whether each list names "*". A field with
// an empty value counts as absent.
Precondition expected(const Case& c, bool matchStar, bool noneMatchStar) {
  const bool getOrHead = c.method == "GET" || c.method == "HEAD";
  auto present = [](const std::optional<std::string>& v) { return v && !v->empty(); };
  auto date = [](const std::optional<std::string>& v) { return service::parseHttpDate(*v); };
  if (present(c.ifMatch)) {
    if (!matchStar) return Precondition::Failed;
  } else if (present(c.ifUnmodifiedSince) && c.modified) {
    const auto t = date(c.ifUnmodifiedSince);
    if (t && *c.modified > *t) return Precondition::Failed;
  }
  if (present(c.ifNoneMatch)) {
    if (noneMatchStar) return getOrHead ? Precondition::NotModified : Precondition::Failed;
  } else if (getOrHead && present(c.ifModifiedSince) && c.modified) {
    const auto t = date(c.ifModifiedSince);
    if (t && *c.modified <= *t) return Precondition::NotModified;
  }
  return Precondition::Proceed;
}

// RFC 9110 section 13.1.5: a date must equal the modification time exactly; an entity tag
// never matches; only GET (and HEAD, which ranges do not concern) look at it.
bool expectedIfRange(const Case& c) {
  if (c.method != "GET" && c.method != "HEAD") return true;
  if (!c.ifRange || c.ifRange->empty()) return true;
  const auto t = service::parseHttpDate(*c.ifRange);
  return c.modified && t && *t == *c.modified;
}

std::string entityTagList(FuzzedDataProvider& in) {
  std::string out;
  const int count = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += in.PickValueInArray({",", ", ", " ,", ",,", "\t,\t"});
    if (in.ConsumeBool()) out += "W/";
    std::string opaque = in.ConsumeRandomLengthString(12);
    for (char& ch : opaque) {
      if (!isEtagChar(static_cast<unsigned char>(ch))) ch = '*';
    }
    out += '"' + opaque + '"';
  }
  return out;
}

std::string dateValue(FuzzedDataProvider& in, std::optional<std::int64_t> modified) {
  const std::int64_t base = modified.value_or(784111777);
  const std::int64_t t = base + in.ConsumeIntegralInRange<std::int64_t>(-2, 2);
  std::string text = service::formatHttpDate(t);
  if (in.ConsumeBool()) text[5] = 'x';  // no longer a date
  return text;
}

std::optional<std::string> listField(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
      return std::nullopt;
    case 1:
      return in.PickValueInArray({"*", " * ", "", "*, \"a\"", "\"a\", *"});
    case 2:
      return in.ConsumeRandomLengthString(24);
    default:
      return entityTagList(in);
  }
}

std::optional<std::string> dateField(FuzzedDataProvider& in, std::optional<std::int64_t> modified) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return std::nullopt;
    case 1:
      return in.ConsumeRandomLengthString(32);
    default:
      return dateValue(in, modified);
  }
}

std::string fieldName(FuzzedDataProvider& in, std::string name) {
  if (in.ConsumeBool()) {
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Case c;
  c.method = in.PickValueInArray({"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "get"});
  if (in.ConsumeBool()) {
    c.modified =
        in.ConsumeBool() ? 784111777 : in.ConsumeIntegralInRange<std::int64_t>(0, 253402300799);
  }
  c.ifMatch = listField(in);
  c.ifNoneMatch = listField(in);
  c.ifUnmodifiedSince = dateField(in, c.modified);
  c.ifModifiedSince = dateField(in, c.modified);
  c.ifRange = in.ConsumeBool() ? listField(in) : dateField(in, c.modified);

  service::Request request;
  request.method = c.method;
  auto add = [&](const char* name, const std::optional<std::string>& value) {
    if (value) request.headers.add(fieldName(in, name), *value);
  };
  add("If-Match", c.ifMatch);
  add("If-None-Match", c.ifNoneMatch);
  add("If-Unmodified-Since", c.ifUnmodifiedSince);
  add("If-Modified-Since", c.ifModifiedSince);
  add("If-Range", c.ifRange);

  const Precondition got = service::evaluatePreconditions(request, c.modified);
  bool explained = false;
  for (const bool matchStar : starReadings(c.ifMatch.value_or(""))) {
    for (const bool noneMatchStar : starReadings(c.ifNoneMatch.value_or(""))) {
      explained |= got == expected(c, matchStar, noneMatchStar);
    }
  }
  FUZZ_CHECK_ABOUT(explained, base::quote(c.method + " | " + c.ifMatch.value_or("-") + " | " +
                                          c.ifNoneMatch.value_or("-") + " | " +
                                          c.ifUnmodifiedSince.value_or("-") + " | " +
                                          c.ifModifiedSince.value_or("-")));
  FUZZ_CHECK_ABOUT(service::ifRangeAllows(request, c.modified) == expectedIfRange(c),
                   base::quote(c.method + " | " + c.ifRange.value_or("-")));
  return 0;
}
