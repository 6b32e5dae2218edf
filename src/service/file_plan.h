// What a file reply sends, decided from the request and the file's status alone: no file is
// opened or read here, so every outcome can be checked without one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/byte_ranges.h"
#include "service/http_message.h"

namespace service {

// What the reply to a file request depends on.
struct FileFacts {
  std::int64_t size = 0;
  std::optional<std::int64_t> modified;  // whole seconds since the epoch; nothing when unknown
  std::string_view contentType;          // of the file itself, for the parts of a multipart body
};

struct FilePlan {
  enum class Kind {
    Whole,               // 200 with the whole file
    OneRange,            // 206 with `range` and its Content-Range
    Multipart,           // 206 with the parts of `multipart`, under `boundary`
    NotModified,         // 304: the head alone
    PreconditionFailed,  // 412: the head alone
    Refused,             // an error reply: `status`, `message`
  };
  Kind kind = Kind::Whole;
  int status = 200;
  ByteRange range;                           // Whole and OneRange
  std::optional<MultipartLayout> multipart;  // Multipart
  std::string boundary;                      // Multipart
  std::string message;                       // Refused
  // Refused because no range overlaps the file: its size, for "Content-Range: bytes */SIZE".
  std::optional<std::int64_t> unsatisfiedSize;
};

// The plan for `request` of a file described by `facts`. `makeBoundary` is called only when the
// reply is multipart.
FilePlan planFileReply(const Request& request, const FileFacts& facts,
                       std::string (*makeBoundary)() = randomBoundary);

}  // namespace service
