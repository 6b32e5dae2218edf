// The file route's replies to Range requests, from real files on disk. The status is the one the
// ranges call for (206 for one range, multipart/byteranges for several whose body is no larger
// than the file, 200 whole otherwise, 416 for invalid or non-overlapping ranges, 200
// whole when If-Range does not match). The body, read from the file as the server would send
// it, is parsed back here as multipart/byteranges with the boundary from the Content-Type:
// each part's Content-Range and bytes are the file's, range by range: in the order asked, or
// sorted and merged when any two overlap or touch. Sparse files of up to 2^63 - 1 bytes, where the
// file system allows, are checked without reading their bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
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

// Sparse files of these sizes too, where the temporary file system takes them (tmpfs does; ext4
// stops at 16 TiB): their bodies are checked without their bytes.
constexpr std::int64_t kHugeSizes[] = {std::numeric_limits<std::int64_t>::max(),
                                       std::numeric_limits<std::int64_t>::max() - 1,
                                       std::int64_t{1} << 62, (std::int64_t{3} << 61) + 7};

struct TestFile {
  std::string path;
  std::string bytes;
  std::int64_t size = 0;
  bool huge = false;  // `bytes` is not kept
};

std::vector<std::string> scratch;
std::vector<TestFile> files;

void removeScratch() {
  std::error_code ignored;
  for (const std::string& folder : scratch) std::filesystem::remove_all(folder, ignored);
}

void setModified(const std::string& path) {
  const timespec times[2] = {{kModified, 0}, {kModified, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    fuzz::fail("utimensat", __FILE__, __LINE__, path);
  }
}

void makeHugeFiles() {
  std::string folder = "/dev/shm/quenlark-multipart-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) return;
  scratch.push_back(folder);
  for (const std::int64_t size : kHugeSizes) {
    TestFile f{folder + "/h" + std::to_string(size), {}, size, true};
    const int fd = ::open(f.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const bool made = fd >= 0 && ::ftruncate(fd, size) == 0;
    if (fd >= 0) ::close(fd);
    if (!made) continue;
    setModified(f.path);
    files.push_back(std::move(f));
  }
}

void makeFiles() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quenlark-multipart-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) fuzz::fail("mkdtemp", __FILE__, __LINE__, pattern);
  scratch.push_back(pattern);
  std::atexit(removeScratch);
  std::uint32_t state = 12345;
  for (const std::int64_t size : kSizes) {
    TestFile f{pattern + "/f" + std::to_string(size), {}, size, false};
    for (std::int64_t i = 0; i < size; ++i) {
      state = state * 1103515245 + 12345;
      f.bytes += static_cast<char>(state >> 23);
    }
    std::ofstream(f.path, std::ios::binary) << f.bytes;
    setModified(f.path);
    files.push_back(std::move(f));
  }
  makeHugeFiles();
}

// The whole body as it goes out: the text before each piece, then its bytes read from the open
// file, then the text after the last.
std::string sendBody(const service::FileBody& body) {
  std::string out;
  for (std::size_t i = 0; i < body.pieces(); ++i) {
    body.appendTextBefore(i, out);
    const ByteRange piece = body.piece(i);
    FUZZ_CHECK(piece.start >= 0 && piece.length >= 0 &&
               piece.start + piece.length <= body.file->size());
    std::string bytes(static_cast<std::size_t>(piece.length), '\0');
    const auto read = body.file->readAt(piece.start, bytes.data(), piece.length);
    FUZZ_CHECK(read && *read == piece.length);
    out += bytes;
  }
  body.appendTextBefore(body.pieces(), out);
  FUZZ_CHECK(static_cast<std::int64_t>(out.size()) == body.length());
  return out;
}

// For a file too large to read: the text of the body with each piece's bytes left out, checked
// against the length announced.
std::string sendHeads(const service::FileBody& body) {
  std::string out;
  __int128 length = 0;
  for (std::size_t i = 0; i <= body.pieces(); ++i) {
    const std::size_t before = out.size();
    body.appendTextBefore(i, out);
    length += static_cast<__int128>(out.size() - before);
    if (i == body.pieces()) break;
    const ByteRange piece = body.piece(i);
    FUZZ_CHECK(piece.start >= 0 && piece.length >= 0 && piece.start <= body.file->size() &&
               piece.length <= body.file->size() - piece.start);
    length += piece.length;
  }
  FUZZ_CHECK(length == body.length());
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
  const std::int64_t size = file.size;
  const auto boundary = boundaryOf(response.headers.get("Content-Type"));
  FUZZ_CHECK(boundary && validBoundary(*boundary));
  FUZZ_CHECK(file.bytes.find(*boundary) == std::string::npos);
  const std::string body = file.huge ? sendHeads(*response.file) : sendBody(*response.file);
  const auto parts = parseMultipart(body, *boundary);
  FUZZ_CHECK_ABOUT(parts.has_value(), base::quote(body.substr(0, 400)));
  FUZZ_CHECK(parts->size() == ranges.size());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const ReceivedPart& p = (*parts)[i];
    FUZZ_CHECK(p.contentType == kType);
    const auto named = readContentRange(p.contentRange, size);
    FUZZ_CHECK_ABOUT(named && named->start == ranges[i].start && named->length == ranges[i].length,
                     p.contentRange);
    if (file.huge) continue;
    FUZZ_CHECK(p.bytes == std::string_view(file.bytes)
                              .substr(static_cast<std::size_t>(named->start),
                                      static_cast<std::size_t>(named->length)));
  }
}

void checkWhole(const service::Response& response, const TestFile& file) {
  FUZZ_CHECK(response.status == 200 && response.file.has_value());
  FUZZ_CHECK(response.headers.find("Content-Range") == nullptr);
  FUZZ_CHECK(response.headers.get("Content-Type") == kType);
  if (file.huge) {
    FUZZ_CHECK(response.file->length() == file.size && sendHeads(*response.file).empty());
  } else {
    FUZZ_CHECK(sendBody(*response.file) == file.bytes);
  }
}

void checkSingle(const service::Response& response, const TestFile& file, const ByteRange& r,
                 const std::string& about) {
  FUZZ_CHECK_ABOUT(response.status == 206 && response.file, about);
  FUZZ_CHECK(response.headers.get("Content-Type") == kType);
  const auto named = readContentRange(response.headers.get("Content-Range"), file.size);
  FUZZ_CHECK_ABOUT(named && named->start == r.start && named->length == r.length, about);
  if (file.huge) {
    FUZZ_CHECK(sendHeads(*response.file).empty() && response.file->length() == r.length);
    return;
  }
  FUZZ_CHECK(sendBody(*response.file) == file.bytes.substr(static_cast<std::size_t>(r.start),
                                                           static_cast<std::size_t>(r.length)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  makeFiles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const TestFile& file = files[in.ConsumeIntegralInRange<std::size_t>(0, files.size() - 1)];
  const std::int64_t fileSize = file.size;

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

  __int128 total = 0;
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
  // Judged as asked: more bytes than the file, or a multipart body as asked larger than the
  // file, gets it whole; otherwise the ranges are coalesced, and more than 200 get it whole.
  std::vector<ByteRange> sent;
  if (asked.ranges.size() == 1) {
    sent = asked.ranges;
  } else if (asked.ranges.size() > 1 && total <= fileSize &&
             fuzz::multipartLength(asked.ranges, kType.size(), fileSize, 60) <= fileSize) {
    sent = fuzz::coalesced(asked.ranges);
  }
  if (sent.size() == 1) {
    checkSingle(response, file, sent.front(), about);
    return 0;
  }
  if (sent.size() > 1 && sent.size() <= 200) {
    FUZZ_CHECK_ABOUT(response.status == 206 && response.file, about);
    FUZZ_CHECK(response.headers.find("Content-Range") == nullptr);
    checkMultipart(response, file, sent);
    FUZZ_CHECK_ABOUT(response.file->length() <= fileSize, about);
    FUZZ_CHECK_ABOUT(
        response.file->length() == fuzz::multipartLength(sent, kType.size(), fileSize, 60), about);
    return 0;
  }
  // No range at all, more bytes asked than the file holds, a multipart body that would be
  // larger than the file, or more than 200 ranges once coalesced.
  checkWhole(response, file);
  return 0;
}
