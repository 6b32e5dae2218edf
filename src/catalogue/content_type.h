// Content types by extension: the fixed table, the operating system's registrations, fallbacks.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace catalogue {

struct KnownExtension {
  std::string_view extension;
  std::string_view contentType;
};

// The fixed table, in its row order (the file picker's filter lists the extensions this way).
extern const std::array<KnownExtension, 24> knownExtensions;

// The 24 extensions of knownExtensions, with their dots, in table order.
const std::array<std::string_view, 24>& knownExtensionOrder();

// Raw registration of the operating system for a lower-case extension, "" when none.
using SystemTypeLookup = std::function<std::string(std::string_view extension)>;

// Table first, then the system's registration (text/ types get "; charset=utf-8", a ".js"
// registered as text/plain is ignored), then a few fallbacks, then application/octet-stream.
std::string detectContentType(std::string_view path, const SystemTypeLookup& systemLookup);
std::string detectContentType(std::string_view path);  // with the platform's lookup

}  // namespace catalogue
