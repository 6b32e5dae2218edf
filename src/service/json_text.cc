#include "service/json_text.h"

#include <algorithm>

#include "base/hex.h"
#include "base/text.h"
#include "base/utf8.h"

namespace service {
namespace {

// Encodes `s`; returns how many trailing bytes were left undone because they may begin a
// sequence that the next piece completes (only when `more` is true).
std::size_t encode(std::string& out, std::string_view s, bool more) {
  base::reserveGrowing(out, s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
      std::size_t j = i + 1;  // copy a run of plain ASCII at once
      while (j < s.size()) {
        const auto c = static_cast<unsigned char>(s[j]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&')
          break;
        ++j;
      }
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    if (b < 0x80) {
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          base::appendHexByte(out, b);
      }
      ++i;
      continue;
    }
    char32_t c;
    bool incomplete;
    const std::size_t n = base::decodeUtf8Prefix(s.substr(i), c, incomplete);
    if (n == 0) {
      if (incomplete && more) return s.size() - i;
      out += "\\ufffd";
      ++i;
    } else if (c == 0x2028 || c == 0x2029) {
      out += c == 0x2028 ? "\\u2028" : "\\u2029";
      i += n;
    } else {
      out.append(s.data() + i, n);
      i += n;
    }
  }
  return 0;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  encode(out, text, false);
  out += '"';
}

void JsonStringEncoder::feed(std::string& out, std::string_view piece) {
  if (!pending_.empty()) {
    // pending_ is the start of a sequence (a lead byte and continuations); at most three more
    // bytes decide whether this piece completes it.
    const std::size_t held = pending_.size();
    const std::string joined = pending_ + std::string(piece.substr(0, 3));
    char32_t c;
    bool incomplete;
    const std::size_t n = base::decodeUtf8Prefix(joined, c, incomplete);
    if (n > 0) {
      encode(out, std::string_view(joined).substr(0, n), false);
      piece.remove_prefix(n - held);
      pending_.clear();
    } else if (incomplete) {
      pending_ = joined;  // all of `piece` is held now
      return;
    } else {
      for (std::size_t i = 0; i < held; ++i) out += "\\ufffd";
      pending_.clear();
    }
  }
  const std::size_t left = encode(out, piece, true);
  pending_.assign(piece.substr(piece.size() - left));
}

void JsonStringEncoder::finish(std::string& out) {
  encode(out, pending_, false);
  pending_.clear();
}

}  // namespace service
