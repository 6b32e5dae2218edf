/*
 * Turns a partly built reply into a plain-text error, dropping a length that was meant for the
 * body it replaces.
 */
#include "service/error_reply.h"

namespace service {

void errorReply(Response& response, int status, std::string_view message) {
  response.headers.remove("Content-Length");
  response.headers.set("Content-Type", "text/plain; charset=utf-8");
  response.headers.set("X-Content-Type-Options", "nosniff");
  response.status = status;
  response.body.assign(message);
  response.body += '\n';
}

}  // namespace service
