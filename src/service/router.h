// Exact-path routing: every method, any query; unclean paths redirected, the rest 404.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/http_message.h"

namespace service {

class Router {
 public:
  void add(std::string path, Handler handler);
  void operator()(Response& response, const Request& request) const;

 private:
  std::vector<std::pair<std::string, Handler>> routes_;
};

// The cleaned form of a request path: rooted, no doubled '/', no "." or ".." elements; a
// trailing '/' is kept.
std::string cleanRequestPath(std::string_view path);

}  // namespace service
