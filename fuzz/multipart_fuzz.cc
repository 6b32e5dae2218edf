// The file route's replies to Range requests, from real files on disk. The status is the one the
// ranges call for (206 for one range, multipart/byteranges for several whose body is no larger
// than the file, 200 whole otherwise, 416 for invalid or non-overlapping ranges, 200
// whole when If-Range does not match). The body, read from the file as the server would send
// it, is parsed back here as multipart/byteranges with the boundary from the Content-Type:
// each part's Content-Range and bytes are the file's, range by range, in the order asked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/quote.h"
#include "check.h"
#include "platform/readable_file.h"
#include "range_reference.h"
#include "service/file_route.h"
#include "service/http_date.h"

namespace {

using service::ByteRange;
using Outcome = service::RangeRequest::Outcome;

constexpr std::int64_t kModified = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
constexpr std::string_view kType = "text/plain; charset=utf-8";
constexpr std::int64_t kSizes[] = {0, 1, 7, 100, 1000, 5000};

struct TestFile {
  std::string path;
  std::string bytes;
};

std::string scratch;
std::vector<TestFile> files;

void removeScratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
}

void makeFiles() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quenlark-multipart-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) fuzz::fail("mkdtemp", __FILE__, __LINE__, pattern);
  scratch = pattern;
  std::atexit(removeScratch);
  std::uint32_t state = 12345;
  for (const std::int64_t size : kSizes) {
    TestFile f{scratch + "/f" + std::to_string(size), {}};
    for (std::int64_t i = 0; i < size; ++i) {
      state = state * 1103515245 + 12345;
      f.bytes += static_cast<char>(state >> 23);
    }
    std::ofstream(f.path, std::ios::binary) << f.bytes;
    const timespec times[2] = {{kModified, 0}, {kModified, 0}};
    if (::utimensat(AT_FDCWD, f.path.c_str(), times, 0) != 0) {
      fuzz::fail("utimensat", __FILE__, __LINE__, f.path);
    }
    files.push_back(std::move(f));
  }
}

// The whole body as it goes out: each slice's head, then its bytes read from the open file.
std::string sendBody(const service::FileBody& body) {
  std::string out;
  for (const auto& slice : body.slices) {
    out += slice.head;
    FUZZ_CHECK(slice.offset >= 0 && slice.length >= 0 &&
               slice.offset + slice.length <= body.file->size());
    std::string bytes(static_cast<std::size_t>(slice.length), '\0');
    FUZZ_CHECK(body.file->readAt(slice.offset, bytes.data(), slice.length) == slice.length);
    out += bytes;
  }
  out += body.tail;
  FUZZ_CHECK(static_cast<std::int64_t>(out.size()) == body.length());
  return out;
}

bool readNumber(std::string_view& s, std::int64_t& out) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  if (r.ec != std::errc() || r.ptr == s.data()) return false;
  s.remove_prefix(static_cast<std::size_t>(r.ptr - s.data()));
  return true;
}

// "bytes FIRST-LAST/SIZE" to the range it names, checked against `size`.
std::optional<ByteRange> readContentRange(std::string_view s, std::int64_t size) {
  std::int64_t first, last, total;
  if (!s.starts_with("bytes ")) return std::nullopt;
  s.remove_prefix(6);
  if (!readNumber(s, first) || !s.starts_with('-')) return std::nullopt;
  s.remove_prefix(1);
  if (!readNumber(s, last) || !s.starts_with('/')) return std::nullopt;
  s.remove_prefix(1);
  if (!readNumber(s, total) || !s.empty() || total != size) return std::nullopt;
  if (first < 0 || last < first || last >= size) return std::nullopt;
  return ByteRange{first, last - first + 1};
}

// RFC 2046 section 5.1.1: 1 to 70 characters from bchars, not ending in a space.
bool validBoundary(std::string_view b) {
  constexpr std::string_view kOther = "'()+_,-./:=? ";
  if (b.empty() || b.size() > 70 || b.back() == ' ') return false;
  for (const char c : b) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && kOther.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// The length of the multipart/byteranges body for `ranges`, worked out from RFC 7233's layout:
// per part a delimiter line (CRLF before all but the first), Content-Range and Content-Type
// lines and a blank line, then the bytes; then the closing delimiter. The boundary has 60
// characters.
std::int64_t multipartLength(const std::vector<ByteRange>& ranges, std::int64_t size) {
  constexpr std::int64_t kBoundary = 60;
  std::int64_t length = 4 + kBoundary + 4;  // CRLF "--" boundary "--" CRLF
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const std::string contentRange = "Content-Range: bytes " + std::to_string(ranges[i].start) +
                                     "-" + std::to_string(ranges[i].start + ranges[i].length - 1) +
                                     "/" + std::to_string(size) + "\r\n";
    const std::string contentType = "Content-Type: " + std::string(kType) + "\r\n";
    length += (i == 0 ? 0 : 2) + 2 + kBoundary + 2;
    length += static_cast<std::int64_t>(contentRange.size() + contentType.size()) + 2;
    length += ranges[i].length;
  }
  return length;
}

// The boundary parameter of a multipart/byteranges media type, quoted or not.
std::optional<std::string> boundaryOf(std::string_view type) {
  constexpr std::string_view kPrefix = "multipart/byteranges;";
  if (!type.starts_with(kPrefix)) return std::nullopt;
  type.remove_prefix(kPrefix.size());
  while (type.starts_with(' ')) type.remove_prefix(1);
  if (!type.starts_with("boundary=")) return std::nullopt;
  type.remove_prefix(9);
  if (type.size() >= 2 && type.front() == '"' && type.back() == '"') {
    type = type.substr(1, type.size() - 2);
  }
  return std::string(type);
}

struct ReceivedPart {
  std::string contentRange, contentType, bytes;
};

// A multipart body (RFC 2046 section 5.1) to its parts; nullopt when malformed. Preamble and
// epilogue are allowed and ignored.
std::optional<std::vector<ReceivedPart>> parseMultipart(std::string_view body,
                                                        std::string_view boundary) {
  const std::string dash = "--" + std::string(boundary);
  const std::string delimiter = "\r\n" + dash;
  std::size_t at = body.starts_with(dash) ? 0 : body.find(delimiter);
  if (at == std::string_view::npos) return std::nullopt;
  at += body.starts_with(dash) ? dash.size() : delimiter.size();
  std::vector<ReceivedPart> parts;
  for (;;) {
    if (body.substr(at).starts_with("--")) return parts;                     // the close delimiter
    while (at < body.size() && (body[at] == ' ' || body[at] == '\t')) ++at;  // padding
    if (!body.substr(at).starts_with("\r\n")) return std::nullopt;
    at += 2;
    const std::size_t headersEnd = body.find("\r\n\r\n", at);
    const std::size_t next = body.find(delimiter, at);
    if (next == std::string_view::npos) return std::nullopt;
    ReceivedPart part;
    std::size_t dataFrom;
    if (body.substr(at).starts_with("\r\n")) {  // no header fields at all
      dataFrom = at + 2;
    } else {
      if (headersEnd == std::string_view::npos || headersEnd > next) return std::nullopt;
      std::string_view headers = body.substr(at, headersEnd - at);
      dataFrom = headersEnd + 4;
      while (!headers.empty()) {
        const std::size_t eol = headers.find("\r\n");
        const std::string_view line = headers.substr(0, eol);
        headers = eol == std::string_view::npos ? std::string_view{} : headers.substr(eol + 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        std::string name(line.substr(0, colon));
        for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        std::string_view value = line.substr(colon + 1);
        while (value.starts_with(' ')) value.remove_prefix(1);
        if (name == "content-range") part.contentRange = value;
        if (name == "content-type") part.contentType = value;
      }
    }
    if (dataFrom > next) return std::nullopt;
    part.bytes = body.substr(dataFrom, next - dataFrom);
    parts.push_back(std::move(part));
    at = next + delimiter.size();
  }
}

void checkMultipart(const service::Response& response, const TestFile& file,
                    const std::vector<ByteRange>& ranges) {
  const auto size = static_cast<std::int64_t>(file.bytes.size());
  const auto boundary = boundaryOf(response.headers.get("Content-Type"));
  FUZZ_CHECK(boundary && validBoundary(*boundary));
  FUZZ_CHECK(file.bytes.find(*boundary) == std::string::npos);
  const std::string body = sendBody(*response.file);
  const auto parts = parseMultipart(body, *boundary);
  FUZZ_CHECK_ABOUT(parts.has_value(), base::quote(body.substr(0, 400)));
  FUZZ_CHECK(parts->size() == ranges.size());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const ReceivedPart& p = (*parts)[i];
    FUZZ_CHECK(p.contentType == kType);
    const auto named = readContentRange(p.contentRange, size);
    FUZZ_CHECK_ABOUT(named && named->start == ranges[i].start && named->length == ranges[i].length,
                     p.contentRange);
    FUZZ_CHECK(p.bytes == std::string_view(file.bytes)
                              .substr(static_cast<std::size_t>(named->start),
                                      static_cast<std::size_t>(named->length)));
  }
}

void checkWhole(const service::Response& response, const TestFile& file) {
  FUZZ_CHECK(response.status == 200 && response.file.has_value());
  FUZZ_CHECK(response.headers.find("Content-Range") == nullptr);
  FUZZ_CHECK(response.headers.get("Content-Type") == kType);
  FUZZ_CHECK(sendBody(*response.file) == file.bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  makeFiles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const TestFile& file = files[in.ConsumeIntegralInRange<std::size_t>(0, files.size() - 1)];
  const auto fileSize = static_cast<std::int64_t>(file.bytes.size());

  service::Request request;
  request.method = in.ConsumeBool() ? "GET" : "HEAD";
  bool ifRangeMatches = true;
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
      request.headers.add("If-Range", service::formatHttpDate(kModified));
      break;
    case 1:
      request.headers.add("If-Range", service::formatHttpDate(kModified - 1));
      ifRangeMatches = false;
      break;
    case 2:
      request.headers.add("If-Range", "\"an-entity-tag\"");
      ifRangeMatches = false;
      break;
    default:
      break;
  }
  // A header built from items whose meaning is known here, or any bytes at all.
  fuzz::GeneratedRange asked;
  if (in.ConsumeBool()) {
    asked = fuzz::generateRange(in, fileSize);
  } else {
    asked.header = in.ConsumeRemainingBytesAsString();
    const auto parsed = service::parseByteRanges(asked.header, fileSize);
    asked.outcome = parsed.outcome;
    asked.ranges = parsed.ranges;
  }
  request.headers.add("Range", asked.header);

  service::Response response;
  response.headers.set("Content-Type", kType);
  service::serveFile(response, request, file.path);
  // Error replies drop it; every reply that carries the file names its time.
  if (response.file) {
    FUZZ_CHECK(response.headers.get("Last-Modified") == service::formatHttpDate(kModified));
  }

  std::int64_t total = 0;
  for (const ByteRange& r : asked.ranges) total += r.length;
  const std::string about = base::quote(asked.header) + " of " + std::to_string(fileSize);
  if (asked.header.empty() || !ifRangeMatches) {
    checkWhole(response, file);
    return 0;
  }
  if (asked.outcome == Outcome::Invalid) {
    FUZZ_CHECK_ABOUT(response.status == 416 && !response.file, about);
    FUZZ_CHECK_ABOUT(response.headers.find("Content-Range") == nullptr,
                     about + " -> " + std::string(response.headers.get("Content-Range")));
    return 0;
  }
  if (asked.outcome == Outcome::NoOverlap && fileSize > 0) {
    FUZZ_CHECK_ABOUT(response.status == 416 && !response.file, about);
    FUZZ_CHECK(response.headers.get("Content-Range") == "bytes */" + std::to_string(fileSize));
    return 0;
  }
  if (asked.ranges.size() == 1) {
    FUZZ_CHECK_ABOUT(response.status == 206 && response.file, about);
    FUZZ_CHECK(response.headers.get("Content-Type") == kType);
    const auto named = readContentRange(response.headers.get("Content-Range"), fileSize);
    const ByteRange& r = asked.ranges.front();
    FUZZ_CHECK_ABOUT(named && named->start == r.start && named->length == r.length, about);
    FUZZ_CHECK(sendBody(*response.file) == file.bytes.substr(static_cast<std::size_t>(r.start),
                                                             static_cast<std::size_t>(r.length)));
    return 0;
  }
  if (asked.ranges.size() > 1 && total <= fileSize &&
      multipartLength(asked.ranges, fileSize) <= fileSize) {
    FUZZ_CHECK_ABOUT(response.status == 206 && response.file, about);
    FUZZ_CHECK(response.headers.find("Content-Range") == nullptr);
    checkMultipart(response, file, asked.ranges);
    FUZZ_CHECK_ABOUT(response.file->length() <= fileSize, about);
    return 0;
  }
  // No range at all, more bytes asked than the file holds, or a multipart body that would be
  // larger than the file.
  checkWhole(response, file);
  return 0;
}
