// Path text rules shared by both platforms: cleaning, last element, extension.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Lexical cleaning of a '/'-separated path: repeated slashes collapse, "." elements go, ".."
// removes the element before it (and is dropped at the root), no trailing slash except the
// root itself; "" becomes ".".
std::string cleanSlashPath(std::string_view path);

// The last element: trailing '/' and '\' removed, then a leading volume name (drive letter
// and colon, or \\server\share), then what follows the last '/' or '\'. "" gives "."; a path
// left empty by the removals gives "\".
std::string lastElement(std::string_view path);

// The extension: from the last '.' of the last element to the end, dot included; empty when
// the last element has no dot.
std::string_view extensionOf(std::string_view path);

// Unicode simple lower-case mapping for ASCII and the Latin-1, Greek and Cyrillic letters
// that extensions may plausibly hold; other characters are copied.
std::string lowerExtension(std::string_view extension);

}  // namespace base
