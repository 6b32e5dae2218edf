/*
 * Maps a path's extension to a content type. detectContentType lower-cases the extension and
 * returns at the first source that knows it, so the system lookup runs only after a miss in the
 * fixed table. fromSystem adjusts what that lookup says, and an empty result from it sends the
 * search on to kFallbacks.
 */
#include "catalogue/content_type.h"

#include "base/path.h"
#include "base/text.h"
#include "platform/content_types.h"

namespace catalogue {

// Row order shows through knownExtensionOrder, so moving a row changes what its callers list.
// Extensions must be lower-case with their dot, as the search compares them exactly.
const std::array<KnownExtension, 24> knownExtensions = {{
    {".pdf", "application/pdf"}, {".txt", "text/plain"},        {".log", "text/plain"},
    {".md", "text/markdown"},    {".html", "text/html"},        {".htm", "text/html"},
    {".css", "text/css"},        {".json", "application/json"}, {".csv", "text/csv"},
    {".png", "image/png"},       {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},       {".webp", "image/webp"},       {".svg", "image/svg+xml"},
    {".mp4", "video/mp4"},       {".webm", "video/webm"},       {".mp3", "audio/mpeg"},
    {".wav", "audio/wav"},       {".ogg", "audio/ogg"},         {".ttf", "font/ttf"},
    {".otf", "font/otf"},        {".woff", "font/woff"},        {".woff2", "font/woff2"},
}};

namespace {

// These rows apply only when the system gives nothing usable, so a registration can override them.
// Their text types carry the charset already, since fromSystem does not process them.
constexpr KnownExtension kFallbacks[] = {
    {".avif", "image/avif"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".xml", "text/xml; charset=utf-8"},
};

// Lower-cased first so that "Charset=" counts too.
bool hasCharset(std::string_view type) {
  return base::asciiLower(type).find("charset=") != std::string::npos;
}

// Applies the registration rules to what the system says; "" when it says nothing usable.
std::string fromSystem(std::string_view ext, std::string_view type) {
  if (type.empty()) return {};
  std::string full = type.starts_with("text/") && !hasCharset(type)
                         ? base::cat(type, "; charset=utf-8")
                         : std::string(type);
  // Compared after the charset was added, so a bare "text/plain" and one already marked utf-8 in
  // this spelling are both dropped. The empty result lets the ".js" fallback answer.
  if (ext == ".js" && full == "text/plain; charset=utf-8") return {};
  return full;
}

}  // namespace

const std::array<std::string_view, 24>& knownExtensionOrder() {
  // Built once, on the first call; initialisation of a local static is thread-safe, and later
  // calls return the same array.
  static const std::array<std::string_view, 24> order = [] {
    std::array<std::string_view, 24> o;
    for (std::size_t i = 0; i < knownExtensions.size(); ++i) o[i] = knownExtensions[i].extension;
    return o;
  }();
  return order;
}

std::string detectContentType(std::string_view path, const SystemTypeLookup& systemLookup) {
  const std::string ext = base::lowerExtension(base::extensionOf(path));
  // Without an extension there is nothing to look up, so the system is not asked.
  if (ext.empty()) return "application/octet-stream";
  for (const auto& known : knownExtensions) {
    if (known.extension == ext) return std::string(known.contentType);
  }
  if (std::string type = fromSystem(ext, systemLookup(ext)); !type.empty()) return type;
  for (const auto& fallback : kFallbacks) {
    if (fallback.extension == ext) return std::string(fallback.contentType);
  }
  return "application/octet-stream";
}

std::string detectContentType(std::string_view path) {
  return detectContentType(path, platform::systemContentType);
}

}  // namespace catalogue
