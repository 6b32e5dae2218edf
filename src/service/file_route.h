// The file route: a catalogued file by its index, whole or in byte ranges, with conditional
// requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "catalogue/file_store.h"
#include "service/http_message.h"

namespace service {

// The "index" query parameter ("" or missing means 0); "index out of range" unless
// 0 <= index < max.
base::Result<std::int64_t> parseIndex(const Request& request, std::int64_t max);

// The catalogue entry a file or tail request names by its index.
struct RequestedEntry {
  std::int64_t index = 0;
  catalogue::FileEntry entry;
  // file[INDEX] "NAME", as log lines name it.
  std::string forLog() const;
};

// What the file and tail routes do first: note the page's activity, then look up the entry the
// request's "index" names. Without one, answers 400 into `response` and returns nothing.
std::optional<RequestedEntry> lookUpEntry(Response& response, const Request& request,
                                          const catalogue::FileStore& store,
                                          const OnActivity& onActivity);

// inline; filename="NAME", with `"` and `\` escaped and control characters as spaces.
std::string contentDisposition(std::string_view name);

// Serves the file at `path` into `response`, whose Content-Type is already set: opens it, plans
// the reply from its size and date (planFileReply), and puts the plan into `response`.
void serveFile(Response& response, const Request& request, const std::string& path);

Handler handleFile(catalogue::FileStore& store, OnActivity onActivity);

}  // namespace service
