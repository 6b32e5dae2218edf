/*
 * Builds the web address that opens a file by name: the lower-cased extension picks the page, and
 * the escaped name follows as the query.
 */
#include "app/tool_pages.h"

#include "base/path.h"
#include "base/url.h"
#include "build_settings.h"

namespace app {
namespace {

std::string_view pageFor(std::string_view fileName) {
  const std::string ext = base::lowerExtension(base::extensionOf(fileName));
  if (ext == ".md") return "/Utility/PLIX/Markdown-Editor.html";
  if (ext == ".css" || ext == ".htm" || ext == ".html") return "/Utility/PLIX/HTML-Editor.html";
  if (ext == ".pdf") return "/Utility/PLIX/PDF-Viewer.html";
  // Names without an extension end here too, as does the empty name.
  return "/Utility/PLIX/Index.html";
}

}  // namespace

std::string openTargetURL(std::string_view fileName) {
  std::string url(settings::webToolBase);
  url += pageFor(fileName);
  if (fileName.empty()) return url;
  url += "?open=";
  url += base::queryEscape(fileName);
  return url;
}

}  // namespace app
