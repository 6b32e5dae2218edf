#include "service/router.h"

#include "base/path.h"
#include "service/error_reply.h"

namespace service {
namespace {

// Re-encodes a decoded path for the Location header: only the bytes a path may hold as they are.
std::string escapePath(std::string_view path) {
  static constexpr std::string_view kKeep = "-._~!$&'()*+,;=:@/";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || kKeep.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string cleanRequestPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string rooted = path.front() == '/' ? std::string(path) : "/" + std::string(path);
  std::string clean = base::cleanSlashPath(rooted);
  if (rooted.back() == '/' && clean != "/") clean += '/';
  return clean;
}

void Router::add(std::string path, Handler handler) {
  routes_.emplace_back(std::move(path), std::move(handler));
}

void Router::operator()(Response& response, const Request& request) const {
  const std::string clean = cleanRequestPath(request.path);
  if (clean != request.path) {
    std::string location = escapePath(clean);
    if (!request.query.empty()) {
      location += '?';
      location += request.query;
    }
    response.status = 301;
    response.headers.set("Location", location);
    return;
  }
  for (const auto& [path, handler] : routes_) {
    if (path == request.path) {
      handler(response, request);
      return;
    }
  }
  errorReply(response, 404, "404 page not found");
}

}  // namespace service
