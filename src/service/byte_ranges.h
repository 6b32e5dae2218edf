// Range headers in the unit "bytes", and the multipart/byteranges layout of several ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// The ranges to send for those asked. When any two overlap or touch, all of them are sorted by
// their start and merged: once two ranges are one, the order asked no longer names an order of
// parts, and ascending is the order clients are told to ask in. Otherwise they stay as asked,
// since a client may want its parts in its own order.
std::vector<ByteRange> coalesceRanges(const std::vector<ByteRange>& ranges);

// Past this many ranges, once coalesced, the whole representation is sent instead: each part
// costs a write and a head of its own. The figure is Apache's MaxRanges default.
inline constexpr std::size_t kMaxRanges = 200;

// The sum of the ranges' lengths; nothing when it would not fit in 64 bits.
std::optional<std::int64_t> totalLength(const std::vector<ByteRange>& ranges);

// The length of the multipart/byteranges body of `ranges` of a representation of `size` bytes,
// worked out without writing it; nothing when it would not fit in 64 bits.
std::optional<std::int64_t> multipartLength(const std::vector<ByteRange>& ranges,
                                            std::size_t contentTypeLength, std::int64_t size,
                                            std::size_t boundaryLength);

// A multipart/byteranges body of several ranges, kept as its ranges and a few strings: each
// part's head is made just before the part is sent, so a reply of many parts holds no text per
// part.
class MultipartLayout {
 public:
  // Nothing when the body's length would not fit in 64 bits.
  static std::optional<MultipartLayout> make(std::vector<ByteRange> ranges,
                                             std::string_view contentType, std::int64_t size,
                                             std::string_view boundary);

  const std::vector<ByteRange>& ranges() const { return ranges_; }
  // Of the whole body, heads and closing delimiter included.
  std::int64_t length() const { return length_; }
  // Appends the delimiter and header fields that go before part i's bytes.
  void appendHead(std::size_t i, std::string& out) const;
  // Appends the closing delimiter.
  void appendTail(std::string& out) const;

 private:
  MultipartLayout() = default;

  std::vector<ByteRange> ranges_;
  std::string contentType_;
  std::string boundary_;
  std::int64_t size_ = 0;
  std::int64_t length_ = 0;
};

inline constexpr std::size_t kBoundaryLength = 60;

// kBoundaryLength lower-case hex digits from 30 random bytes.
std::string randomBoundary();

}  // namespace service
