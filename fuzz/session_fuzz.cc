// Whole sessions of the service as a page or a local program meets them: the input's bytes, cut
// into pieces where it says, go over a real loopback connection to a real server that carries the
// companion's routes over a catalogue of three small files (empty, the bytes 0-255, a few KiB of
// text). The client half-closes once everything is sent and reads until the service closes; what
// came back is read with a parser of its own (http_replies.h), not Beast, and judged:
//  - every reply parses, and nothing follows a reply that says Connection: close;
//  - no request is answered twice: no more replies than request heads were sent, each head ending
//    in a blank line of its own, besides one refusal of bytes that never made a head;
//  - a refused request (400 for bytes that are no request, 431, 403 to another account) closes
//    the connection: nothing follows its reply;
//  - a file reply carries exactly the bytes of the range its Content-Range names, part by part,
//    and a stream begins with the whole file as its snapshot;
//  - an origin the gate refuses never sees a file byte, a stream or the catalogue: a reply that
//    carries one names an admitted origin that the input sent, and no other body holds the text
//    file's marker.
// Input: byte 0 chooses the peer's account (7 in its low three bits: another account) and whether
// each piece waits until the service has read the one before (bit 3 clear); byte 1's low three
// bits give K, the count of cuts; the next K bytes each give a piece's length less one; the rest
// is what is sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/logger.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/utf8.h"
#include "catalogue/file_entry.h"
#include "catalogue/file_store.h"
#include "catalogue/idle.h"
#include "check.h"
#include "http_replies.h"
#include "service/control_routes.h"
#include "service/file_route.h"
#include "service/handshake.h"
#include "service/origin_gate.h"
#include "service/refusal_log.h"
#include "service/router.h"
#include "service/server.h"
#include "service/tail_route.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kConfigured[] = {FUZZ_ORIGIN_1, FUZZ_ORIGIN_2, FUZZ_ORIGIN_3};
constexpr std::string_view kLoopbackPrefixes[] = {"http://localhost:", "http://127.0.0.1:"};
// In every line of the text file, so that its bytes are seen wherever they turn up.
constexpr std::string_view kMarker = "~catalogued-7Qk-marker~";
// No wait of the client lasts longer: a service that stays silent this long and keeps the
// connection open, after the client has sent everything and half-closed, hangs.
constexpr int kStallMs = 5000;
// How long a piece waits for the service to read the one before; pacing, not an oracle.
constexpr auto kPaceLimit = 20ms;

struct CatalogueFile {
  std::string name;
  std::string bytes;
};

std::vector<CatalogueFile> makeFiles() {
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<char>(i);
  std::string text;
  for (int i = 0; text.size() < 4000; ++i) {
    text += base::cat("line ", i, ' ', kMarker, " \"quoted\" back\\slash <tag> &amp;\ttab\n");
  }
  return {{"empty.txt", ""}, {"bytes.bin", std::move(all)}, {"notes.txt", std::move(text)}};
}

// The server and its catalogue, for the whole run. Made once; torn down at exit, so that no
// thread is left running while the process ends.
struct Service {
  std::string folder;
  std::vector<CatalogueFile> files = makeFiles();
  catalogue::FileStore store;
  catalogue::idleWatch idle;
  service::RefusalLog refusals;
  std::unique_ptr<service::Server> server;
  std::thread serving;
  std::uint16_t port = 0;
};

Service* gService = nullptr;
// What the peer check answers, and what it saw: the service's end of the newest connection.
std::atomic<bool> gOtherAccount{false};
std::atomic<int> gServerSocket{-1};
std::atomic<std::uint64_t> gAdmitted{0};
std::uint64_t gConnections = 0;

platform::PeerOwner checkPeer(std::intptr_t socket) {
  gServerSocket = static_cast<int>(socket);
  gAdmitted.fetch_add(1);
  return gOtherAccount ? platform::PeerOwner::Other : platform::PeerOwner::Owner;
}

// The routes as the companion wires them; opening a file is accepted and does nothing.
service::Router routes(Service& s) {
  service::Router mux;
  mux.add("/plix/handshake",
          service::withCORS(service::handleHandshake(s.store, s.idle), s.refusals));
  mux.add("/plix/file", service::withCORS(service::handleFile(s.store, s.idle), s.refusals));
  mux.add("/plix/tail", service::withCORS(service::handleTail(s.store, s.idle), s.refusals));
  mux.add("/plix/shutdown", service::withCORS(service::handleShutdown([] {}), s.refusals));
  mux.add("/plix/open", service::handleOpen([](std::string_view) { return base::Status(); },
                                            [&s] { return s.port; }));
  return mux;
}

void stopService() {
  Service* s = std::exchange(gService, nullptr);
  if (s == nullptr) return;
  s->server->stop();
  if (s->serving.joinable()) s->serving.join();
  s->server.reset();
  for (const auto& f : s->files) ::unlink((s->folder + '/' + f.name).c_str());
  ::rmdir(s->folder.c_str());
  delete s;
}

void startService() {
  auto* s = new Service;
  const char* tmp = std::getenv("TMPDIR");
  std::string folder =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quenlark-session-fuzz.XXXXXX";
  FUZZ_CHECK(::mkdtemp(folder.data()) != nullptr);
  s->folder = folder;
  for (const auto& f : s->files) {
    const std::string path = folder + '/' + f.name;
    std::ofstream(path, std::ios::binary) << f.bytes;
    auto entry = catalogue::loadFileEntry(path);
    FUZZ_CHECK(entry.ok());
    s->store.add(std::move(*entry));
  }
  s->server = std::make_unique<service::Server>(routes(*s), checkPeer);
  FUZZ_CHECK(s->server->listen("127.0.0.1", 0).ok());
  s->port = s->server->port();
  s->serving = std::thread([server = s->server.get()] { (void)server->serve(1); });
  gService = s;
  std::atexit(stopService);
}

// ---- The client ----

struct Exchange {
  std::string sent;      // what the service accepted of the input
  std::string received;  // everything it sent back before it closed
};

// Takes what has arrived, without waiting; `ended` once the service has closed its end.
void drain(int fd, std::string& received, bool& ended) {
  char buf[16 * 1024];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      received.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    ended = true;  // closed, or reset once the queued bytes were read
    return;
  }
}

// Waits until the service has taken in all that was sent, so that the next piece reaches it in a
// read of its own. Replies are read meanwhile, so the service never waits for the client.
void letServiceRead(int fd, std::uint64_t connection, std::string& received, bool& ended) {
  const auto until = SteadyClock::now() + kPaceLimit;
  while (!ended && SteadyClock::now() < until) {
    drain(fd, received, ended);
    if (gAdmitted.load() >= connection) {
      int queued = 0;
      // A closed descriptor fails: the service has stopped reading for good.
      if (::ioctl(gServerSocket.load(), FIONREAD, &queued) != 0 || queued == 0) return;
    }
    ::sched_yield();
  }
}

int connectToService(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  FUZZ_CHECK(fd >= 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    // libFuzzer's timer signal can interrupt the connect, which then goes on by itself.
    FUZZ_CHECK_ABOUT(errno == EINTR, std::strerror(errno));
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, kStallMs) < 0) FUZZ_CHECK(errno == EINTR);
    int error = 0;
    socklen_t length = sizeof error;
    FUZZ_CHECK(::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0);
    FUZZ_CHECK_ABOUT(error == 0, std::strerror(error));
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

Exchange converse(const std::vector<std::string_view>& pieces, bool pace) {
  Exchange ex;
  const int fd = connectToService(gService->port);
  const std::uint64_t connection = ++gConnections;
  bool ended = false, writing = true;
  std::size_t piece = 0, offset = 0;
  while (!ended) {
    if (writing && piece < pieces.size() && offset == pieces[piece].size()) {
      ++piece;
      offset = 0;
      if (pace && piece < pieces.size()) letServiceRead(fd, connection, ex.received, ended);
      continue;
    }
    if (writing && piece == pieces.size()) {
      ::shutdown(fd, SHUT_WR);
      writing = false;
    }
    pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    const int r = ::poll(&p, 1, kStallMs);
    if (r < 0 && errno == EINTR) continue;
    FUZZ_CHECK_ABOUT(r > 0, "the service neither answered nor closed the connection for 5 s");
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) drain(fd, ex.received, ended);
    if (ended || !writing || (p.revents & POLLOUT) == 0) continue;
    const std::string_view rest = pieces[piece].substr(offset);
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      ex.sent.append(rest.substr(0, static_cast<std::size_t>(n)));
      offset += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      writing = false;  // the service has closed: what it sent is still read
    }
  }
  ::close(fd);
  return ex;
}

// ---- What the input sent ----

bool isAdmitted(std::string_view origin) {
  for (const std::string_view o : kConfigured) {
    if (origin == o) return true;
  }
  for (const std::string_view prefix : kLoopbackPrefixes) {
    if (origin.starts_with(prefix)) return true;
  }
  return false;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Whether any line sent could give a request an Origin the gate admits. Generous on purpose (any
// Origin line, or a line folded onto one, counts), so that it never misses one the server sees.
bool sentAdmittedOrigin(std::string_view sent) {
  bool inOrigin = false;
  while (!sent.empty()) {
    const std::size_t eol = sent.find('\n');
    const std::string_view line = sent.substr(0, eol);
    sent = eol == std::string_view::npos ? std::string_view() : sent.substr(eol + 1);
    if (inOrigin && !line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (isAdmitted(trimBlanks(line))) return true;
      continue;
    }
    inOrigin = line.size() >= 7 && base::equalsIgnoreCase(line.substr(0, 7), "origin:");
    if (inOrigin) {
      const std::string_view value = trimBlanks(line.substr(7));
      for (const std::string_view o : kConfigured) {
        if (value.starts_with(o)) return true;
      }
      if (isAdmitted(value)) return true;
    }
  }
  return false;
}

std::size_t countOccurrences(std::string_view s, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Request lines that begin "HEAD ": the most replies that may come without their body.
std::size_t countHeadRequests(std::string_view s) {
  std::size_t n = s.starts_with("HEAD ") ? 1 : 0;
  return n + countOccurrences(s, "\nHEAD ");
}

// ---- The judgement ----

struct Context {
  const std::vector<CatalogueFile>& files;
  bool otherAccount;
  bool originSent;  // an admitted origin may have been sent
  bool markerSent;  // the input itself holds the marker, so replies may echo it
};

std::string about(const Exchange& ex) {
  return base::cat("sent ", base::quote(ex.sent), "\n  received ", base::quote(ex.received));
}

bool closes(const fuzz::Reply& r) {
  const std::string* c = r.header("connection");
  return c != nullptr && fuzz::replies_detail::lower(*c).find("close") != std::string::npos;
}

// Refusals of what could not be taken as a request, and every answer to another account.
bool isRefusal(const fuzz::Reply& r, const Context& c) {
  return c.otherAccount || r.status == 431 || (r.status == 400 && r.body == "400 Bad Request\n");
}

const CatalogueFile* fileNamedBy(const fuzz::Reply& r, const Context& c) {
  const std::string* d = r.header("content-disposition");
  if (d == nullptr) return nullptr;
  for (const auto& f : c.files) {
    if (*d == "inline; filename=\"" + f.name + '"') return &f;
  }
  fuzz::fail("a file reply names a file that is not catalogued", __FILE__, __LINE__, *d);
}

// "bytes FIRST-LAST/SIZE" of `file`; checks it and gives the bytes it names.
std::string_view namedRange(std::string_view range, const CatalogueFile& file) {
  constexpr std::string_view kUnit = "bytes ";
  FUZZ_CHECK_ABOUT(range.starts_with(kUnit), range);
  range.remove_prefix(kUnit.size());
  const std::size_t dash = range.find('-'), slash = range.find('/');
  FUZZ_CHECK_ABOUT(
      dash != std::string_view::npos && slash != std::string_view::npos && dash < slash, range);
  std::uint64_t first = 0, last = 0, size = 0;
  namespace d = fuzz::replies_detail;
  FUZZ_CHECK_ABOUT(d::parseDecimal(range.substr(0, dash), first) &&
                       d::parseDecimal(range.substr(dash + 1, slash - dash - 1), last) &&
                       d::parseDecimal(range.substr(slash + 1), size),
                   range);
  FUZZ_CHECK_ABOUT(size == file.bytes.size() && first <= last && last < size, range);
  return std::string_view(file.bytes).substr(first, last - first + 1);
}

// Each part: its head with the Content-Range, then exactly the bytes that range names.
void checkParts(std::string_view body, std::string_view boundary, const CatalogueFile& file) {
  const std::string delimiter = "--" + std::string(boundary);
  if (body.starts_with("\r\n")) body.remove_prefix(2);
  FUZZ_CHECK(!boundary.empty() && body.starts_with(delimiter));
  body.remove_prefix(delimiter.size());
  std::size_t parts = 0;
  while (!body.starts_with("--")) {
    FUZZ_CHECK(body.starts_with("\r\n"));
    body.remove_prefix(2);
    const std::size_t end = body.find("\r\n\r\n");
    FUZZ_CHECK(end != std::string_view::npos);
    fuzz::Reply head;  // the part's fields, read as a reply's
    const std::string status = "HTTP/1.1 206 Part\r\n";
    FUZZ_CHECK(
        fuzz::replies_detail::parseHead(status + std::string(body.substr(0, end)), head).empty());
    const std::string* range = head.header("content-range");
    FUZZ_CHECK(range != nullptr && head.count("content-range") == 1);
    const std::string_view bytes = namedRange(*range, file);
    body.remove_prefix(end + 4);
    FUZZ_CHECK(body.starts_with(bytes));
    body.remove_prefix(bytes.size());
    FUZZ_CHECK(body.starts_with("\r\n" + delimiter));
    body.remove_prefix(2 + delimiter.size());
    ++parts;
  }
  body.remove_prefix(2);
  FUZZ_CHECK(parts >= 2 && (body.empty() || body == "\r\n"));
}

void checkFileReply(const fuzz::Reply& r, const CatalogueFile& file) {
  if (r.status != 200 && r.status != 206) return;
  const std::string* length = r.header("content-length");
  FUZZ_CHECK(length != nullptr);
  if (r.status == 200) {
    FUZZ_CHECK(r.header("content-range") == nullptr);
    FUZZ_CHECK(*length == std::to_string(file.bytes.size()));
    if (!r.headOnly) FUZZ_CHECK(r.body == file.bytes);
    return;
  }
  const std::string* type = r.header("content-type");
  constexpr std::string_view kMultipart = "multipart/byteranges; boundary=";
  if (type != nullptr && type->starts_with(kMultipart)) {
    FUZZ_CHECK(r.header("content-range") == nullptr);
    if (!r.headOnly) checkParts(r.body, std::string_view(*type).substr(kMultipart.size()), file);
    return;
  }
  const std::string* range = r.header("content-range");
  FUZZ_CHECK(range != nullptr && r.count("content-range") == 1);
  const std::string_view bytes = namedRange(*range, file);
  FUZZ_CHECK(*length == std::to_string(bytes.size()));
  if (!r.headOnly) FUZZ_CHECK(r.body == bytes);
}

// Four hex digits at the front of `s`, taken off it.
char32_t takeHex4(std::string_view& s) {
  FUZZ_CHECK(s.size() >= 4);
  char32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = fuzz::replies_detail::hexValue(s[static_cast<std::size_t>(i)]);
    FUZZ_CHECK(h >= 0);
    v = v * 16 + static_cast<char32_t>(h);
  }
  s.remove_prefix(4);
  return v;
}

// The text of a JSON string's inside, which must be well formed.
std::string decodeJsonString(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    const char c = s.front();
    s.remove_prefix(1);
    FUZZ_CHECK(c != '"' && static_cast<unsigned char>(c) >= 0x20);
    if (c != '\\') {
      out += c;
      continue;
    }
    FUZZ_CHECK(!s.empty());
    const char e = s.front();
    s.remove_prefix(1);
    const std::string_view simple = "\"\\/bfnrt", meaning = "\"\\/\b\f\n\r\t";
    if (const std::size_t at = simple.find(e); at != std::string_view::npos) {
      out += meaning[at];
      continue;
    }
    FUZZ_CHECK(e == 'u');
    char32_t u = takeHex4(s);
    if (u >= 0xD800 && u < 0xDC00) {
      FUZZ_CHECK(s.starts_with("\\u"));
      s.remove_prefix(2);
      const char32_t low = takeHex4(s);
      FUZZ_CHECK(low >= 0xDC00 && low < 0xE000);
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    }
    FUZZ_CHECK(u < 0xDC00 || u >= 0xE000);
    base::appendUtf8(out, u);
  }
  return out;
}

// The text a stream's snapshot gives for `bytes`. Only the 0-255 file holds bytes that are no
// UTF-8: each of 128-255 alone, after its ASCII half, becomes U+FFFD.
bool snapshotMatches(const std::string& text, const std::string& bytes) {
  if (text == bytes) return true;
  if (bytes.size() != 256) return false;
  std::string expected = bytes.substr(0, 128);
  for (int i = 128; i < 256; ++i) expected += "\xEF\xBF\xBD";
  return text == expected;
}

// A stream's first event holds a whole catalogued file; it may be cut short, as the client's
// half-close ends the stream, and whatever follows it is not judged.
void checkStream(const fuzz::Reply& r, const Context& c) {
  FUZZ_CHECK(r.status == 200 && (r.chunked || (r.untilClose && closes(r))));
  if (r.headOnly) return;
  constexpr std::string_view kStart = "event: snapshot\ndata: \"";
  const std::string_view body = r.body;
  if (body.size() < kStart.size()) {
    FUZZ_CHECK_ABOUT(kStart.starts_with(body), body);
    return;
  }
  FUZZ_CHECK_ABOUT(body.starts_with(kStart), body);
  const std::string_view rest = body.substr(kStart.size());
  const std::size_t eol = rest.find('\n');  // a line feed in the file is written \n
  if (eol == std::string_view::npos) return;
  FUZZ_CHECK_ABOUT(eol > 0 && rest[eol - 1] == '"' && rest.substr(eol).starts_with("\n\n"), body);
  const std::string text = decodeJsonString(rest.substr(0, eol - 1));
  bool known = false;
  for (const auto& f : c.files) known = known || snapshotMatches(text, f.bytes);
  FUZZ_CHECK_ABOUT(known, base::quote(text));
}

void checkReply(const fuzz::Reply& r, const Context& c, const std::string& context) {
  const std::string* type = r.header("content-type");
  const bool stream = type != nullptr && *type == "text/event-stream";
  const CatalogueFile* file = fileNamedBy(r, c);
  const std::string* length = r.header("content-length");
  const bool catalogue = r.status == 200 && length != nullptr && *length != "0" && !file;
  FUZZ_CHECK_ABOUT(!r.cutShort || stream, context);
  FUZZ_CHECK_ABOUT(!r.untilClose || stream, context);
  FUZZ_CHECK_ABOUT(!r.chunked || stream, context);
  if (file != nullptr || stream || catalogue || r.status == 206) {
    // Served: only past the gate, to an origin it admits, which the input sent.
    const std::string* allowed = r.header("access-control-allow-origin");
    FUZZ_CHECK_ABOUT(!c.otherAccount && c.originSent, context);
    FUZZ_CHECK_ABOUT(allowed != nullptr && isAdmitted(*allowed), context);
  }
  if (file != nullptr) checkFileReply(r, *file);
  if (stream) checkStream(r, c);
  if (file == nullptr && !stream && !c.markerSent) {
    FUZZ_CHECK_ABOUT(r.body.find(kMarker) == std::string::npos, context);
  }
}

void checkSession(const Exchange& ex, const Context& c) {
  const auto parsed = fuzz::parseReplies(ex.received);
  const std::string context = about(ex);
  FUZZ_CHECK_ABOUT(parsed.error.empty(), parsed.error + "\n  " + context);
  const auto& replies = parsed.replies;
  std::size_t refusals = 0, headOnly = 0;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    const fuzz::Reply& r = replies[i];
    const bool last = i + 1 == replies.size();
    checkReply(r, c, context);
    FUZZ_CHECK_ABOUT(!closes(r) || last, context);
    if (isRefusal(r, c)) {
      FUZZ_CHECK_ABOUT(closes(r) && last, context);
      ++refusals;
    }
    if (c.otherAccount)
      FUZZ_CHECK_ABOUT(r.status == 403 || r.status == 400 || r.status == 431, context);
    headOnly += r.headOnly;
  }
  FUZZ_CHECK_ABOUT(replies.size() - refusals <= countOccurrences(ex.sent, "\r\n\r\n"), context);
  FUZZ_CHECK_ABOUT(headOnly <= countHeadRequests(ex.sent), context);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  base::setLogWriter([](std::string_view) {});  // every request is logged; not wanted here
  startService();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool otherAccount = (data[0] & 7) == 7;
  const bool pace = (data[0] & 8) == 0;
  const std::size_t cuts = data[1] & 7;
  if (size < 2 + cuts) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 2 + cuts, size - 2 - cuts);
  std::vector<std::string_view> pieces;
  for (std::size_t i = 0; i < cuts && !bytes.empty(); ++i) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), data[2 + i] + 1u);
    pieces.push_back(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  if (!bytes.empty()) pieces.push_back(bytes);

  gOtherAccount = otherAccount;
  const Exchange ex = converse(pieces, pace);
  const Context context{gService->files, otherAccount, sentAdmittedOrigin(ex.sent),
                        ex.sent.find(kMarker) != std::string::npos};
  checkSession(ex, context);
  return 0;
}
