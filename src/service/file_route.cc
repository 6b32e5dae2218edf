/*
 * Serves a catalogue file chosen by the index in the query. handleFile looks up the entry and sets
 * the headers that describe it, then serveFile opens the file, has planFileReply decide the
 * outcome and lets applyPlan write it into the reply. The steps share the Response, so headers set
 * early must be removed again when the outcome is an error or a 304.
 */
#include "service/file_route.h"

#include "base/logger.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/url.h"
#include "platform/readable_file.h"
#include "service/error_reply.h"
#include "service/file_plan.h"
#include "service/http_date.h"

namespace service {
namespace {

// Removes what a failed or refused file reply must not carry, then sends the error reply.
void fileError(Response& response, int status, std::string_view message) {
  // These describe the file, not the error text. serveFile sets Last-Modified before the plan is
  // known, so a 416 would otherwise carry it.
  for (std::string_view name : {"Cache-Control", "Content-Encoding", "Etag", "Last-Modified"}) {
    response.headers.remove(name);
  }
  errorReply(response, status, message);
}

// The texts are fixed, so the client learns neither the path nor the system's error.
void openFailed(Response& response, platform::FileProblem problem) {
  switch (problem) {
    case platform::FileProblem::NotFound:
      return fileError(response, 404, "404 page not found");
    case platform::FileProblem::Denied:
      return fileError(response, 403, "403 Forbidden");
    case platform::FileProblem::Other:
      return fileError(response, 500, "500 Internal Server Error");
  }
}

// Puts the plan into the reply, with the open file as its body when it has one.
void applyPlan(Response& response, FilePlan plan, std::shared_ptr<platform::ReadableFile> file) {
  response.status = plan.status;
  switch (plan.kind) {
    case FilePlan::Kind::PreconditionFailed:
      return;
    case FilePlan::Kind::NotModified:
      for (std::string_view name : {"Content-Type", "Content-Length", "Content-Encoding"}) {
        response.headers.remove(name);
      }
      return;
    case FilePlan::Kind::Refused:
      if (plan.unsatisfiedSize) {
        response.headers.set("Content-Range", base::cat("bytes */", *plan.unsatisfiedSize));
      }
      return fileError(response, plan.status, plan.message);
    case FilePlan::Kind::OneRange:
      response.headers.set("Content-Range", contentRange(plan.range, file->size()));
      break;
    case FilePlan::Kind::Multipart:
      // Replaces the file's own type, which the plan has already used for the parts.
      response.headers.set("Content-Type", "multipart/byteranges; boundary=" + plan.boundary);
      break;
    case FilePlan::Kind::Whole:
      break;
  }
  response.headers.set("Accept-Ranges", "bytes");
  // Moves the open file into the reply, so file->size() must be read before this point.
  response.file = FileBody{std::move(file), plan.range, std::move(plan.multipart)};
}

}  // namespace

// A missing or empty index means 0. `max` is exclusive: 3 accepts 0 to 2, and 0 refuses
// everything, the default included.
base::Result<std::int64_t> parseIndex(const Request& request, std::int64_t max) {
  const auto value = base::queryValue(request.query, "index");
  const auto index = base::parseDecimal(value && !value->empty() ? std::string_view(*value) : "0");
  if (!index || *index < 0 || *index >= max) return base::Error("index out of range");
  return *index;
}

std::string RequestedEntry::forLog() const {
  return base::cat("file[", index, "] ", base::quoteForLog(entry.name));
}

// On nullopt the 400 reply is already filled in and the caller has only to return. Activity is
// reported first, so a bad index counts as activity too.
std::optional<RequestedEntry> lookUpEntry(Response& response, const Request& request,
                                          const catalogue::FileStore& store,
                                          const OnActivity& onActivity) {
  onActivity();
  // Entries are only ever appended: an index below the count stays valid.
  const auto index = parseIndex(request, store.count());
  if (!index) {
    errorReply(response, 400, index.error().message());
    return std::nullopt;
  }
  auto found = store.at(*index);
  if (!found) {
    errorReply(response, 400, found.error().message());
    return std::nullopt;
  }
  return RequestedEntry{*index, std::move(*found)};
}

std::string contentDisposition(std::string_view name) {
  std::string out = "inline; filename=\"";
  for (const char c : name) {
    if (c == '"' || c == '\\') {
      out += '\\';
      // Control characters become spaces, so a name cannot break the header line. Without the
      // cast, bytes from 0x80 up could be negative and be blanked as well, spoiling UTF-8 names.
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      out += ' ';
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// Content-Type must be set before the call, as the parts of a multipart reply take their type from
// it.
void serveFile(Response& response, const Request& request, const std::string& path) {
  auto opened = platform::ReadableFile::open(path);
  if (!opened) return openFailed(response, platform::fileProblem(opened.error()));
  std::shared_ptr<platform::ReadableFile> file = std::move(*opened);
  // A folder, FIFO or device has taken the file's place: answered like a file that is gone.
  if (!file->isRegular()) return openFailed(response, platform::FileProblem::NotFound);

  std::optional<std::int64_t> modified;
  // A time of 0 is taken as unknown: no Last-Modified is sent and the date conditions do not
  // apply.
  if (file->modifiedSeconds() != 0) modified = file->modifiedSeconds();
  if (modified) response.headers.set("Last-Modified", formatHttpDate(*modified));
  // Taken after the last field was added: the view is into the reply's fields.
  const FileFacts facts{.size = file->size(),
                        .modified = modified,
                        .contentType = response.headers.get("Content-Type")};
  FilePlan plan = planFileReply(request, facts);
  applyPlan(response, std::move(plan), std::move(file));
}

// The store is held by reference and must outlive the handler.
Handler handleFile(catalogue::FileStore& store, OnActivity onActivity) {
  return [&store, onActivity = std::move(onActivity)](Response& response, const Request& request) {
    const auto requested = lookUpEntry(response, request, store, onActivity);
    if (!requested) return;
    const catalogue::FileEntry& entry = requested->entry;
    // Logged before the file is opened, so the line also appears for requests that then fail. The
    // size is the catalogue's; the reply uses that of the opened file.
    base::logLine(base::cat("serving ", requested->forLog(), " (", entry.size, " bytes) to Origin ",
                            base::quoteForLog(request.headers.get("Origin"))));
    response.headers.set("Content-Type", entry.contentType);
    response.headers.set("Content-Disposition", contentDisposition(entry.name));
    serveFile(response, request, entry.path);
  };
}

}  // namespace service
