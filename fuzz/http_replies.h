// A strict reader of the bytes an HTTP/1.1 server sent on one connection, written for the fuzz
// targets without Beast, so that a reply the service's own library would accept by mistake is
// still caught. It knows only what this service sends: no 1xx replies, no chunk extensions, no
// trailers, and bodies that never begin "HTTP/1.1 ".
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fuzz {

struct Reply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::string body;                                          // without its chunked coding
  bool chunked = false;
  bool headOnly = false;    // a head announcing a body that does not follow: a reply to HEAD
  bool cutShort = false;    // chunked, and the connection ended inside it (an endless stream)
  bool untilClose = false;  // neither length nor chunks: the body ran to the connection's end

  // The first value of `name` (lower case), or nullptr.
  const std::string* header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return &v;
    }
    return nullptr;
  }
  std::size_t count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& h : headers) n += h.first == name;
    return n;
  }
};

struct ParsedReplies {
  std::vector<Reply> replies;
  std::string error;  // empty when every byte belonged to a well-formed reply
};

namespace replies_detail {

inline bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

inline std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Digits only, no sign, no overflow past 2^53.
inline bool parseDecimal(std::string_view s, std::uint64_t& out) {
  if (s.empty() || s.size() > 15) return false;
  out = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The status line and fields of `head` (without its blank line); an error text or "".
inline std::string parseHead(std::string_view head, Reply& r) {
  std::size_t eol = head.find("\r\n");
  const std::string_view line = head.substr(0, eol);
  if (!line.starts_with("HTTP/1.1 ") || line.size() < 13 || line[12] != ' ') {
    return "bad status line";
  }
  for (std::size_t i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return "bad status code";
  }
  r.status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  if (r.status < 100 || r.status > 599) return "status out of range";
  head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
  for (const char c : line) {
    if (c == '\r' || c == '\n') return "bare CR or LF in the status line";
  }
  while (!head.empty()) {
    eol = head.find("\r\n");
    const std::string_view field = head.substr(0, eol);
    head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
    const std::size_t colon = field.find(':');
    if (colon == 0 || colon == std::string_view::npos) return "field without a name";
    for (std::size_t i = 0; i < colon; ++i) {
      if (!isTokenChar(static_cast<unsigned char>(field[i]))) return "bad field name";
    }
    const std::string_view value = trim(field.substr(colon + 1));
    for (const char c : value) {
      const auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7F) return "control byte in a field value";
    }
    r.headers.emplace_back(lower(field.substr(0, colon)), std::string(value));
  }
  return {};
}

// Removes the chunked body at the front of `rest` into r.body; an error text or "".
inline std::string readChunks(std::string_view& rest, Reply& r) {
  for (;;) {
    std::size_t i = 0;
    std::uint64_t size = 0;
    while (i < rest.size() && hexValue(rest[i]) >= 0) {
      if (i >= 12) return "chunk size too long";
      size = size * 16 + static_cast<std::uint64_t>(hexValue(rest[i]));
      ++i;
    }
    if (i == rest.size()) {
      r.cutShort = true;
      rest = {};
      return {};
    }
    if (i == 0) return "chunk without a size";
    if (rest.size() - i < 2 && std::string_view("\r\n").starts_with(rest.substr(i))) {
      r.cutShort = true;
      rest = {};
      return {};
    }
    if (rest.substr(i, 2) != "\r\n") return "bad chunk-size line";
    rest.remove_prefix(i + 2);
    if (size == 0) {
      // The last chunk, and no trailer: the body ends with a blank line.
      if (rest.starts_with("\r\n")) {
        rest.remove_prefix(2);
        return {};
      }
      if (std::string_view("\r\n").starts_with(rest)) {
        r.cutShort = true;
        rest = {};
        return {};
      }
      return "trailer after the last chunk";
    }
    if (rest.size() < size + 2) {
      r.body.append(rest.substr(0, std::min<std::size_t>(rest.size(), size)));
      if (rest.size() > size && rest[size] != '\r') return "chunk not followed by CRLF";
      r.cutShort = true;
      rest = {};
      return {};
    }
    r.body.append(rest.substr(0, size));
    if (rest.substr(size, 2) != "\r\n") return "chunk not followed by CRLF";
    rest.remove_prefix(size + 2);
  }
}

inline bool announcesNoBody(int status) {
  return status / 100 == 1 || status == 204 || status == 304;
}

// Removes the body of `r` from the front of `rest`; an error text or "".
inline std::string readBody(std::string_view& rest, Reply& r) {
  const std::size_t te = r.count("transfer-encoding"), cl = r.count("content-length");
  if (te > 1 || cl > 1 || (te == 1 && cl == 1)) return "conflicting framing fields";
  if (announcesNoBody(r.status)) return {};
  // A body never begins like a reply, so a reply right after a head is the next one.
  const bool nothingFollows = rest.empty() || rest.starts_with("HTTP/1.1 ");
  if (te == 1) {
    if (lower(*r.header("transfer-encoding")) != "chunked") return "unknown transfer coding";
    r.chunked = true;
    if (nothingFollows) {
      r.headOnly = true;
      return {};
    }
    return readChunks(rest, r);
  }
  if (cl == 1) {
    std::uint64_t n = 0;
    if (!parseDecimal(*r.header("content-length"), n)) return "bad Content-Length";
    if (n > 0 && nothingFollows) {
      r.headOnly = true;
      return {};
    }
    if (rest.size() < n) return "body shorter than its Content-Length";
    r.body.assign(rest.substr(0, n));
    rest.remove_prefix(n);
    return {};
  }
  r.untilClose = true;
  r.body.assign(rest);
  rest = {};
  return {};
}

}  // namespace replies_detail

// Every reply in `bytes`, in order. On an error, the replies read before it are kept.
inline ParsedReplies parseReplies(std::string_view bytes) {
  namespace d = replies_detail;
  ParsedReplies out;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos) {
      out.error = "reply head cut short";
      return out;
    }
    Reply r;
    if (auto e = d::parseHead(bytes.substr(0, end), r); !e.empty()) {
      out.error = std::move(e);
      return out;
    }
    bytes.remove_prefix(end + 4);
    if (auto e = d::readBody(bytes, r); !e.empty()) {
      out.error = std::move(e);
      return out;
    }
    out.replies.push_back(std::move(r));
  }
  return out;
}

}  // namespace fuzz
