/*
 * Answers a page's handshake: the handler notes the activity, then takes one snapshot of the
 * store, from which both the logged file count and the JSON body are made, so the two agree.
 */
#include "service/handshake.h"

#include "base/logger.h"
#include "base/quote.h"
#include "base/text.h"
#include "build_settings.h"
#include "service/json_text.h"

namespace service {

std::string handshakeJson(const std::vector<catalogue::FileEntry>& files) {
  std::string out = base::cat(R"({"status":"ok","companion":"plix-companion","version":")",
                              settings::companionVersion, R"(","files":)");
  // An empty list is written as null, not [], and this branch closes the object itself.
  if (files.empty()) {
    out += "null}\n";
    return out;
  }
  // 128 bytes a file is an estimate that saves reallocations; longer entries still fit, since the
  // string grows.
  out.reserve(out.size() + files.size() * 128);
  out += '[';
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    if (i > 0) out += ',';
    base::append(out, R"({"index":)", i, R"(,"fileName":)");
    appendJsonString(out, f.name);
    base::append(out, R"(,"fileSize":)", f.size, R"(,"contentType":)");
    appendJsonString(out, f.contentType);
    out += '}';
  }
  out += "]}\n";
  return out;
}

Handler handleHandshake(catalogue::FileStore& store, catalogue::idleWatch& idle) {
  return [&store, &idle](Response& response, const Request& request) {
    idle.touch();
    const auto files = store.snapshot();
    base::logLine(base::cat("handshake from Origin ",
                            base::quoteForLog(request.headers.get("Origin")), " (", files.size(),
                            " file(s) available)"));
    response.headers.set("Content-Type", "application/json");
    response.status = 200;
    response.body = handshakeJson(files);
  };
}

}  // namespace service
