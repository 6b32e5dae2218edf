/*
 * Tests the extension table's order and the precedence of the content type sources. The lookups
 * are passed in as functions, so the results do not depend on what the machine running the tests
 * has registered. Each row pairs a path with one of two lookups and the type expected from them.
 */
#include "catalogue/content_type.h"

#include <gtest/gtest.h>

#include <map>

namespace catalogue {
namespace {

TEST(KnownExtensions, OrderedAsTheTable) {
  const auto& order = knownExtensionOrder();
  ASSERT_EQ(order.size(), 24u);
  EXPECT_EQ(order.front(), ".pdf");
  EXPECT_EQ(order[1], ".txt");
  EXPECT_EQ(order.back(), ".woff2");
}

// Some registrations clash with the table or the fallbacks on purpose: ".pdf" and ".html" must
// lose to the table, while the empty ".mjs" must fall through to its fallback.
TEST(DetectContentType, PrecedenceTableThenSystemThenFallbacks) {
  // What an operating system might register.
  const std::map<std::string, std::string> registered = {
      {".gz", "application/gzip"},   {".pdf", "application/x-pdf"},         {".xml", "text/xml"},
      {".js", "text/plain"},         {".csv2", "text/csv; charset=latin1"}, {".mjs", ""},
      {".html", "application/xhtml"}};
  // Holds the map by reference and answers "" for an extension it lacks, as SystemTypeLookup
  // requires.
  const SystemTypeLookup lookup = [&](std::string_view ext) {
    const auto it = registered.find(std::string(ext));
    return it == registered.end() ? std::string() : it->second;
  };
  // With no registrations, only the table, the fallbacks or the default can answer.
  const SystemTypeLookup none = [](std::string_view) { return std::string(); };
  const struct {
    std::string_view path;
    const SystemTypeLookup& lookup;
    std::string_view type;
  } cases[] = {
      {R"(C:\Data\REPORT.PDF)", lookup, "application/pdf"},  // the table beats the system
      {"page.HTML", lookup, "text/html"},
      {"archive.tar.gz", lookup, "application/gzip"},
      {"feed.xml", lookup, "text/xml; charset=utf-8"},  // text/ gains a charset
      {"data.csv2", lookup, "text/csv; charset=latin1"},
      {"app.js", lookup, "text/javascript; charset=utf-8"},  // text/plain for .js is ignored
      {"mod.mjs", lookup, "text/javascript; charset=utf-8"},
      {"page.XML", none, "text/xml; charset=utf-8"},
      {"pic.avif", none, "image/avif"},
      {"code.wasm", none, "application/wasm"},
      {"notes", lookup, "application/octet-stream"},
      {R"(C:\old.files\notes)", lookup, "application/octet-stream"},
      {"/old.files/notes", lookup, "application/octet-stream"},
      {"trailing.", lookup, "application/octet-stream"},
      {"thing.unknown", none, "application/octet-stream"},
  };
  // Printing the path tells which row failed. "archive.tar.gz" is found as ".gz", its last
  // extension, and a dot in a folder name does not count as one.
  for (const auto& c : cases) EXPECT_EQ(detectContentType(c.path, c.lookup), c.type) << c.path;
}

}  // namespace
}  // namespace catalogue
