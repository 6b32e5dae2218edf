// Which web tool page shows a file, and the address that opens it there.
#pragma once

#include <string>
#include <string_view>

namespace app {

// webToolBase + the page for the name's extension + "?open=" + the escaped name; with an
// empty name, the index page without a query.
std::string openTargetURL(std::string_view fileName);

}  // namespace app
