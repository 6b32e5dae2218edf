// The file route: a catalogued file by its index, whole or in byte ranges, with conditional
// requests.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "catalogue/file_store.h"
#include "catalogue/idle.h"
#include "service/http_message.h"

namespace service {

// The "index" query parameter ("" or missing means 0); "index out of range" unless
// 0 <= index < max.
base::Result<std::int64_t> parseIndex(const Request& request, std::int64_t max);

// inline; filename="NAME", with `"` and `\` escaped and control characters as spaces.
std::string contentDisposition(std::string_view name);

// Serves the file at `path` into `response`, whose Content-Type is already set: opens it, plans
// the reply from its size and date (planFileReply), and puts the plan into `response`.
void serveFile(Response& response, const Request& request, const std::string& path);

Handler handleFile(catalogue::FileStore& store, catalogue::idleWatch& idle);

}  // namespace service
