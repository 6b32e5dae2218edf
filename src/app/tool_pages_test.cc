/*
 * Compares openTargetURL's results with whole addresses for known extensions in either case, names
 * that need escaping, other or missing extensions, and the empty name.
 */
#include "app/tool_pages.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(OpenTargetURL, PageByExtensionAndEscapedName) {
  // Written out rather than taken from the settings, so the test passes only in a build whose
  // webToolBase leads to this address.
  const std::string base = "https://www.quenlark.example/Utility/PLIX/";
  const struct {
    std::string_view name, url;
  } cases[] = {
      {"", "Index.html"},
      {"a.pdf", "PDF-Viewer.html?open=a.pdf"},
      {"My Notes.MD", "Markdown-Editor.html?open=My+Notes.MD"},
      {"x.HTM", "HTML-Editor.html?open=x.HTM"},
      {"site.css", "HTML-Editor.html?open=site.css"},
      {"page.html", "HTML-Editor.html?open=page.html"},
      {"Tom & Jerry.pdf", "PDF-Viewer.html?open=Tom+%26+Jerry.pdf"},
      {"archive.tar.gz", "Index.html?open=archive.tar.gz"},
      {"notes", "Index.html?open=notes"},
      {"r\xC3\xA9sum\xC3\xA9.md", "Markdown-Editor.html?open=r%C3%A9sum%C3%A9.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(openTargetURL(c.name), base + std::string(c.url));
}

}  // namespace
}  // namespace app
