// Range headers in the unit "bytes", and the multipart/byteranges layout of several ranges.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace service {

struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;
};

struct RangeRequest {
  enum class Outcome { Ranges, Invalid, NoOverlap } outcome = Outcome::Ranges;
  std::vector<ByteRange> ranges;  // in the order asked; neither merged nor sorted
};

// Parses a Range value against a representation of `size` bytes. Items starting at or past the
// end, and empty suffixes, overlap nothing and are dropped; ends past the end are clamped.
RangeRequest parseByteRanges(std::string_view header, std::int64_t size);

// "bytes FIRST-LAST/SIZE"
std::string contentRange(const ByteRange& r, std::int64_t size);

// One part of a multipart/byteranges body: its delimiter and headers, then the range's bytes.
struct MultipartPart {
  std::string head;
  ByteRange range;
};

struct MultipartLayout {
  std::vector<MultipartPart> parts;
  std::string tail;         // the closing delimiter
  std::int64_t length = 0;  // of the whole body
};

MultipartLayout multipartLayout(const std::vector<ByteRange>& ranges, std::string_view contentType,
                                std::int64_t size, std::string_view boundary);

// 60 lower-case hex digits from 30 random bytes.
std::string randomBoundary();

}  // namespace service
