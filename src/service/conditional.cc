/*
 * Works out from the request headers and the file's modification time whether to go ahead, answer
 * 304 or fail. Each helper turns one header into a Cond, and None hands the question from a tag
 * header to its date header, so a date counts only when the tag header before it is missing or
 * empty. ifRangeAllows stands apart and judges only If-Range.
 */
#include "service/conditional.h"

#include <string_view>

#include "base/text.h"
#include "service/http_date.h"

namespace service {
namespace {

// None means absent, empty or unusable: the request goes on as if the header had not been sent.
// False is a condition that was read and does not hold.
enum class Cond { None, True, False };

// The entity tag (W/"x" or "x") at the start of `s`, or "" when there is none; `rest` gets
// what follows it.
std::string_view scanEntityTag(std::string_view s, std::string_view& rest) {
  s = base::trimBlanks(s);
  const std::size_t start = s.starts_with("W/") ? 2 : 0;
  // The shortest tag is a bare pair of quotes, 2 bytes, or 4 with W/ before it. Testing the length
  // first keeps s[start] in range.
  if (s.size() < start + 2 || s[start] != '"') return {};
  for (std::size_t i = start + 1; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      rest = s.substr(i + 1);
      return s.substr(0, i + 1);
    }
    // A blank, control byte or DEL inside the quotes voids the tag, and `rest` stays as it was.
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return {};
  }
  return {};
}

// Whether the list holds "*", read up to the first element that is not an entity tag.
bool listHasStar(std::string_view list) {
  for (;;) {
    list = base::trimBlanks(list);
    if (list.empty()) return false;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    // A quoted star is consumed as a tag and does not count: `"a", *` gives true, `"*"` and `abc,
    // *` give false.
    if (list.front() == '*') return true;
    std::string_view rest;
    if (scanEntityTag(list, rest).empty()) return false;
    list = rest;
  }
}

bool isGetOrHead(const Request& r) {
  return r.method == "GET" || r.method == "HEAD";
}

Cond ifMatch(const Request& r) {
  const std::string* v = r.headers.find("If-Match");
  if (v == nullptr || v->empty()) return Cond::None;
  return listHasStar(*v) ? Cond::True : Cond::False;
}

Cond ifUnmodifiedSince(const Request& r, std::optional<std::int64_t> modified) {
  const std::string_view v = r.headers.get("If-Unmodified-Since");
  if (v.empty() || !modified) return Cond::None;
  const auto t = parseHttpDate(v);
  if (!t) return Cond::None;
  return *modified <= *t ? Cond::True : Cond::False;
}

Cond ifNoneMatch(const Request& r) {
  const std::string* v = r.headers.find("If-None-Match");
  if (v == nullptr || v->empty()) return Cond::None;
  // The reverse of ifMatch: a star asks that no file exist, so it is False here.
  return listHasStar(*v) ? Cond::False : Cond::True;
}

Cond ifModifiedSince(const Request& r, std::optional<std::int64_t> modified) {
  if (!isGetOrHead(r)) return Cond::None;
  const std::string_view v = r.headers.get("If-Modified-Since");
  if (v.empty() || !modified) return Cond::None;
  const auto t = parseHttpDate(v);
  if (!t) return Cond::None;
  return *modified <= *t ? Cond::False : Cond::True;
}

}  // namespace

Precondition evaluatePreconditions(const Request& request, std::optional<std::int64_t> modified) {
  Cond c = ifMatch(request);
  if (c == Cond::None) c = ifUnmodifiedSince(request, modified);
  if (c == Cond::False) return Precondition::Failed;
  switch (ifNoneMatch(request)) {
    case Cond::False:
      return isGetOrHead(request) ? Precondition::NotModified : Precondition::Failed;
    case Cond::None:
      if (ifModifiedSince(request, modified) == Cond::False) return Precondition::NotModified;
      break;
    case Cond::True:
      break;
  }
  return Precondition::Proceed;
}

bool ifRangeAllows(const Request& request, std::optional<std::int64_t> modified) {
  if (!isGetOrHead(request)) return true;
  const std::string_view v = request.headers.get("If-Range");
  if (v.empty()) return true;
  std::string_view rest;
  if (!scanEntityTag(v, rest).empty()) return false;  // no entity tag ever matches
  if (!modified) return false;
  const auto t = parseHttpDate(v);
  // Equality, unlike the <= of the other date checks: a date one second after `modified` gives
  // false, as does text that is no date.
  return t && *t == *modified;
}

}  // namespace service
