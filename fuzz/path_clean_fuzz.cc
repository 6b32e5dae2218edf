// Path cleaning. cleanRequestPath: idempotent, rooted, no empty, "." or ".." element, a
// trailing '/' exactly when the path had one; the router redirects every other path to it,
// with a Location that holds no byte a header may not and decodes to the clean path.
// cleanSlashPath: idempotent, rooted exactly when the path was, no empty or "." element, ".."
// only leading an unrooted path. Both keep the path's own elements, in order.
#include <cstdint>
#include <string>
#include <vector>

#include "base/path.h"
#include "base/quote.h"
#include "base/url.h"
#include "check.h"
#include "service/router.h"

namespace {

std::vector<std::string_view> elements(std::string_view path) {
  std::vector<std::string_view> out;
  for (std::size_t from = 0; from <= path.size();) {
    std::size_t slash = path.find('/', from);
    if (slash == std::string_view::npos) slash = path.size();
    out.push_back(path.substr(from, slash - from));
    from = slash + 1;
  }
  return out;
}

// The named elements of `clean` (neither "." nor "..") appear in `original`, in order.
bool keepsElements(std::string_view original, std::string_view clean) {
  const auto from = elements(original);
  std::size_t k = 0;
  for (const std::string_view e : elements(clean)) {
    if (e.empty() || e == "." || e == "..") continue;
    while (k < from.size() && from[k] != e) ++k;
    if (k == from.size()) return false;
    ++k;
  }
  return true;
}

void checkRequestPath(std::string_view path) {
  const std::string clean = service::cleanRequestPath(path);
  const std::string about = base::quote(path) + " -> " + base::quote(clean);
  FUZZ_CHECK_ABOUT(service::cleanRequestPath(clean) == clean, about);
  FUZZ_CHECK_ABOUT(clean.starts_with('/'), about);
  const auto parts = elements(clean);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    FUZZ_CHECK_ABOUT(!parts[i].empty() || last, about);  // no "//"
    FUZZ_CHECK_ABOUT(parts[i] != "." && parts[i] != "..", about);
  }
  const bool trailing = !path.empty() && path.back() == '/';
  FUZZ_CHECK_ABOUT(clean == "/" || clean.ends_with('/') == trailing, about);
  FUZZ_CHECK_ABOUT(keepsElements(path, clean), about);
}

void checkSlashPath(std::string_view path) {
  const std::string clean = base::cleanSlashPath(path);
  const std::string about = base::quote(path) + " -> " + base::quote(clean);
  FUZZ_CHECK_ABOUT(base::cleanSlashPath(clean) == clean, about);
  FUZZ_CHECK_ABOUT(!clean.empty(), about);
  if (path.empty()) FUZZ_CHECK(clean == ".");
  const bool rooted = !path.empty() && path.front() == '/';
  FUZZ_CHECK_ABOUT(clean.starts_with('/') == rooted, about);
  if (clean == "/" || clean == ".") return;
  auto parts = elements(clean);
  if (rooted) parts.erase(parts.begin());
  bool leading = true;
  for (const std::string_view part : parts) {
    FUZZ_CHECK_ABOUT(!part.empty() && part != ".", about);
    leading &= part == "..";
    FUZZ_CHECK_ABOUT(part != ".." || (leading && !rooted), about);
  }
  FUZZ_CHECK_ABOUT(keepsElements(path, clean), about);
}

// Bytes a header value can carry without ending the header or the message.
bool headerSafe(std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

void checkRouter(std::string_view path) {
  service::Router router;
  bool reached = false;
  router.add("/plix/file", [&](service::Response& r, const service::Request&) {
    reached = true;
    r.status = 299;
  });
  service::Request request;
  request.method = "GET";
  request.path = std::string(path);
  service::Response response;
  router(response, request);
  const std::string clean = service::cleanRequestPath(path);
  const std::string about = base::quote(path);
  if (clean != path) {
    FUZZ_CHECK_ABOUT(response.status == 301 && !reached, about);
    const std::string_view location = response.headers.get("Location");
    FUZZ_CHECK_ABOUT(headerSafe(location) && location.starts_with('/'), about);
    FUZZ_CHECK_ABOUT(location.find('?') == std::string_view::npos, about);
    const auto decoded = base::percentDecode(location, false);
    FUZZ_CHECK_ABOUT(decoded && *decoded == clean, about + " -> " + base::quote(location));
  } else if (path == "/plix/file") {
    FUZZ_CHECK(reached && response.status == 299);
  } else {
    FUZZ_CHECK_ABOUT(response.status == 404 && !reached, about);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  checkRequestPath(path);
  checkSlashPath(path);
  checkRouter(path);
  return 0;
}
