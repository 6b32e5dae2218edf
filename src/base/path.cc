/*
 * Cleans and splits path text without asking the file system. Cleaning knows only '/', lastElement
 * follows the style it is given, and extensionOf stops at either slash. The view that extensionOf
 * returns points into the caller's text and lasts only as long as that text.
 */
#include "base/path.h"

#include <vector>

#include "base/utf8.h"

namespace base {
namespace {

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

// Length of the volume name at the start of `p`: "C:" or "\\server\share".
std::size_t volumeLength(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) {
    return 2;
  }
  // Five bytes is the shortest form, as in \\a\b. A '.' right after the two separators rules the
  // form out.
  if (p.size() >= 5 && isSeparator(p[0]) && isSeparator(p[1]) && !isSeparator(p[2]) &&
      p[2] != '.') {
    std::size_t n = 3;
    while (n < p.size() && !isSeparator(p[n])) ++n;  // server
    // One separator and at least one byte of a share must follow the server, so "\\server\" has no
    // volume name.
    if (n + 1 >= p.size() || isSeparator(p[n + 1])) return 0;
    ++n;
    while (n < p.size() && !isSeparator(p[n])) ++n;  // share
    return n;
  }
  return 0;
}

char32_t lowerCodePoint(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // U+00D7, the multiplication sign, lies among these letters and has no lower case.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;   // Latin-1
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;  // Greek
  if (c >= 0x410 && c <= 0x42F) return c + 32;                // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return c + 80;                // Cyrillic Ѐ..Џ
  return c;
}

}  // namespace

std::string cleanSlashPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." that was kept must not be removed by the next one. In "a/../../b" the first ".."
      // removes "a", the second finds nothing and stays, which gives "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

std::string lastElement(std::string_view path, PathStyle style) {
  if (path.empty()) return ".";
  if (style == PathStyle::Posix) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return "/";
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is kept.
    return std::string(path.substr(path.rfind('/') + 1));
  }
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  // Measured after the trailing separators are gone: "C:\" is "C:" by now, loses that too and ends
  // as "\".
  path.remove_prefix(volumeLength(path));
  std::size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1])) --i;
  path.remove_prefix(i);
  return path.empty() ? "\\" : std::string(path);
}

std::string_view extensionOf(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '.') return path.substr(i - 1);
    // A dot in a directory name must not count: "/old.files/notes" has no extension.
    if (isSeparator(c)) break;
  }
  return {};
}

std::string lowerExtension(std::string_view ext) {
  std::string out;
  out.reserve(ext.size());
  while (!ext.empty()) {
    char32_t c;
    const std::size_t n = decodeUtf8(ext, c);
    // Nothing could be decoded here, so one byte is copied unchanged and the loop still moves on.
    if (n == 0) {
      out += ext.front();
      ext.remove_prefix(1);
      continue;
    }
    appendUtf8(out, lowerCodePoint(c));
    ext.remove_prefix(n);
  }
  return out;
}

}  // namespace base
