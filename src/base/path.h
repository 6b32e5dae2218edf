// Path text rules shared by both platforms: cleaning, last element, extension.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Lexical cleaning of a '/'-separated path: repeated slashes collapse, "." elements go, ".."
// removes the element before it (and is dropped at the root), no trailing slash except the
// root itself; "" becomes ".".
std::string cleanSlashPath(std::string_view path);

// How a platform writes paths: Windows separates elements with '/' and '\' and starts a path
// with a volume name; on Linux '\' is an ordinary character of a name.
enum class PathStyle { Windows, Posix };

// The last element. Windows: trailing '/' and '\' removed, then a leading volume name (drive
// letter and colon, or \\server\share), then what follows the last '/' or '\'; a path left
// empty by the removals gives "\". Posix: trailing '/' removed, then what follows the last '/';
// a path of slashes only gives "/". "" gives "." in both.
std::string lastElement(std::string_view path, PathStyle style = PathStyle::Windows);

// The extension: from the last '.' of the last element to the end, dot included; empty when
// the last element has no dot.
std::string_view extensionOf(std::string_view path);

// Unicode simple lower-case mapping for ASCII and the Latin-1, Greek and Cyrillic letters
// that extensions may plausibly hold; other characters are copied.
std::string lowerExtension(std::string_view extension);

}  // namespace base
