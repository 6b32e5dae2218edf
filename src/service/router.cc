/*
 * Redirects a request whose path is not in cleaned form, and otherwise runs the first added
 * handler whose path is equal, or answers 404.
 */
#include "service/router.h"

#include "base/path.h"
#include "base/url.h"
#include "service/error_reply.h"

namespace service {

std::string cleanRequestPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string rooted;
  if (path.front() != '/') rooted = '/';
  rooted += path;
  std::string clean = base::cleanSlashPath(rooted);
  // Puts back the trailing slash that cleaning drops, except for the root, which already is one.
  if (rooted.back() == '/' && clean != "/") clean += '/';
  return clean;
}

void Router::add(std::string path, Handler handler) {
  routes_.emplace_back(std::move(path), std::move(handler));
}

void Router::operator()(Response& response, const Request& request) const {
  const std::string clean = cleanRequestPath(request.path);
  if (clean != request.path) {
    // The path was decoded, so it is escaped again; the query is still encoded and goes in
    // unchanged.
    std::string location = base::pathEscape(clean);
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
