#include "service/file_route.h"

#include "base/logger.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/url.h"
#include "platform/readable_file.h"
#include "service/byte_ranges.h"
#include "service/conditional.h"
#include "service/error_reply.h"
#include "service/http_date.h"

namespace service {
namespace {

// Removes what a failed or refused file reply must not carry, then sends the error reply.
void fileError(Response& response, int status, std::string_view message) {
  for (std::string_view name : {"Cache-Control", "Content-Encoding", "Etag", "Last-Modified"}) {
    response.headers.remove(name);
  }
  errorReply(response, status, message);
}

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

}  // namespace

base::Result<std::int64_t> parseIndex(const Request& request, std::int64_t max) {
  const auto value = base::queryValue(request.query, "index");
  const auto index = base::parseDecimal(value && !value->empty() ? std::string_view(*value) : "0");
  if (!index || *index < 0 || *index >= max) return base::Error("index out of range");
  return *index;
}

std::string RequestedEntry::forLog() const {
  return base::cat("file[", index, "] ", base::quoteForLog(entry.name));
}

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

void serveFile(Response& response, const Request& request, const std::string& path) {
  auto opened = platform::ReadableFile::open(path);
  if (!opened) return openFailed(response, platform::fileProblem(opened.error()));
  std::shared_ptr<platform::ReadableFile> file = std::move(*opened);
  // A folder, FIFO or device has taken the file's place: answered like a file that is gone.
  if (!file->isRegular()) return openFailed(response, platform::FileProblem::NotFound);

  const std::int64_t size = file->size();
  std::optional<std::int64_t> modified;
  if (file->modifiedSeconds() != 0) modified = file->modifiedSeconds();
  if (modified) response.headers.set("Last-Modified", formatHttpDate(*modified));

  switch (evaluatePreconditions(request, modified)) {
    case Precondition::Failed:
      response.status = 412;
      return;
    case Precondition::NotModified:
      for (std::string_view name : {"Content-Type", "Content-Length", "Content-Encoding"}) {
        response.headers.remove(name);
      }
      response.status = 304;
      return;
    case Precondition::Proceed:
      break;
  }

  FileBody body{file, {0, size}, std::nullopt};
  response.status = 200;
  const std::string* range = request.headers.find("Range");
  if (range != nullptr && !range->empty() && ifRangeAllows(request, modified)) {
    const RangeRequest asked = parseByteRanges(*range, size);
    if (asked.outcome == RangeRequest::Outcome::Invalid) {
      return fileError(response, 416, "invalid range");
    }
    if (asked.outcome == RangeRequest::Outcome::NoOverlap && size > 0) {
      response.headers.set("Content-Range", base::cat("bytes */", size));
      return fileError(response, 416, "invalid range: failed to overlap");
    }
    // The request is judged as asked: more bytes than the file holds, or a multipart reply as
    // asked larger than the file, is an attack or a confused client, and gets the file whole.
    // Only then are the ranges coalesced, and past kMaxRanges the file is sent whole as well.
    // The cap counts the ranges once coalesced, since what a reply holds while it is sent is its
    // parts; the list as asked is bounded by the header limit and gone before the reply starts.
    const std::string_view type = response.headers.get("Content-Type");
    const auto askedTotal = totalLength(asked.ranges);
    std::vector<ByteRange> ranges;
    if (asked.ranges.size() == 1) {
      ranges = asked.ranges;
    } else if (asked.ranges.size() > 1 && askedTotal && *askedTotal <= size) {
      const auto askedLength = multipartLength(asked.ranges, type.size(), size, kBoundaryLength);
      if (askedLength && *askedLength <= size) ranges = coalesceRanges(asked.ranges);
    }
    if (ranges.size() == 1) {
      response.status = 206;
      response.headers.set("Content-Range", contentRange(ranges.front(), size));
      body.range = ranges.front();
    } else if (ranges.size() > 1 && ranges.size() <= kMaxRanges) {
      const std::string boundary = randomBoundary();
      auto layout = MultipartLayout::make(std::move(ranges), type, size, boundary);
      // No larger than the layout as asked, so no larger than the file; checked all the same.
      if (layout && layout->length() <= size) {
        response.status = 206;
        response.headers.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
        body.multipart = std::move(layout);
      }
    }
  }
  response.headers.set("Accept-Ranges", "bytes");
  response.file = std::move(body);
}

Handler handleFile(catalogue::FileStore& store, OnActivity onActivity) {
  return [&store, onActivity = std::move(onActivity)](Response& response, const Request& request) {
    const auto requested = lookUpEntry(response, request, store, onActivity);
    if (!requested) return;
    const catalogue::FileEntry& entry = requested->entry;
    base::logLine(base::cat("serving ", requested->forLog(), " (", entry.size, " bytes) to Origin ",
                            base::quoteForLog(request.headers.get("Origin"))));
    response.headers.set("Content-Type", entry.contentType);
    response.headers.set("Content-Disposition", contentDisposition(entry.name));
    serveFile(response, request, entry.path);
  };
}

}  // namespace service
