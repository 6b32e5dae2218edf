/*
 * Holds the header list, the layout queries of a body sent from a file, and the splitting of a
 * request target. Header lookups scan in order and take the first match. FileBody answers from its
 * multipart layout when there is one and from its single range otherwise.
 */
#include "service/http_message.h"

#include <algorithm>

#include "base/text.h"
#include "base/url.h"

namespace service {

const std::string* Fields::find(std::string_view name) const {
  for (const auto& f : fields_) {
    if (base::equalsIgnoreCase(f.name, name)) return &f.value;
  }
  return nullptr;
}

std::string_view Fields::get(std::string_view name) const {
  const std::string* v = find(name);
  return v == nullptr ? std::string_view{} : std::string_view(*v);
}

void Fields::set(std::string_view name, std::string_view value) {
  for (auto& f : fields_) {
    if (base::equalsIgnoreCase(f.name, name)) {
      f.value.assign(value);
      // f is the first match, so nothing ahead of it is erased and it never moves; its address
      // tells it from the later duplicates.
      std::erase_if(fields_, [&](const Field& g) {
        return &g != &f && base::equalsIgnoreCase(g.name, name);
      });
      return;
    }
  }
  add(name, value);
}

void Fields::add(std::string_view name, std::string_view value) {
  // A request or a reply has a handful of fields: room for them at once, not by doubling.
  if (fields_.capacity() == 0) fields_.reserve(8);
  fields_.push_back({std::string(name), std::string(value)});
}

void Fields::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return base::equalsIgnoreCase(f.name, name); });
}

std::size_t FileBody::pieces() const {
  return multipart ? multipart->ranges().size() : 1;
}

ByteRange FileBody::piece(std::size_t i) const {
  return multipart ? multipart->ranges()[i] : range;
}

void FileBody::appendTextBefore(std::size_t i, std::string& out) const {
  if (!multipart) return;
  if (i < pieces()) {
    multipart->appendHead(i, out);
  } else {
    multipart->appendTail(out);
  }
}

// Worked out, with every sum checked, when the body was laid out.
std::int64_t FileBody::length() const {
  return multipart ? multipart->length() : range.length;
}

std::optional<TargetParts> splitTarget(std::string_view target) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    const std::size_t authority = target.find("//") + 2;
    const std::size_t slash = target.find_first_of("/?", authority);
    target = slash == std::string_view::npos ? "/" : target.substr(slash);
    if (target.front() == '?') return std::nullopt;
  }
  if (target.empty() || target.front() != '/') return std::nullopt;
  const std::size_t q = target.find('?');
  // Cutting before decoding keeps an escaped '?' in the path: "/a%3Fb" gives "/a?b" and no query.
  // Without a '?', q is npos and substr takes the whole target.
  auto path = base::percentDecode(target.substr(0, q), false);
  if (!path) return std::nullopt;
  TargetParts parts;
  parts.path = std::move(*path);
  if (q != std::string_view::npos) parts.query = std::string(target.substr(q + 1));
  return parts;
}

}  // namespace service
