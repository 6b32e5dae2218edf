/*
 * Tables of inputs and expected results for cleaning, last element and extension. Each loop prints
 * the input that failed, so a new case needs only a new row.
 */
#include "base/path.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// "/../a" and "a/../../b" belong together: a ".." with nothing to remove is dropped at the root
// but kept in a relative path.
TEST(CleanSlashPath, Table) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", "."},           {"/", "/"},
      {"//a//b/", "/a/b"}, {"/a/./b/../c", "/a/c"},
      {"/../a", "/a"},     {"a/../../b", "../b"},
      {"./", "."},         {"/plix//handshake", "/plix/handshake"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanSlashPath(c.in), c.out) << c.in;
}

// Runs with the default Windows style, where both slashes split. Inputs that are only a volume
// name or separators give "\".
TEST(LastElement, Table) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", "."},
      {"report.pdf", "report.pdf"},
      {R"(C:\Data\REPORT.PDF)", "REPORT.PDF"},
      {"/home/u/notes.md/", "notes.md"},
      {R"(docs\a.txt)", "a.txt"},
      {"C:", "\\"},
      {R"(C:\)", "\\"},
      {R"(\\server\share)", "\\"},
      {R"(\\server\share\x.md)", "x.md"},
      {"C:x.md", "x.md"},
      {"///", "\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(lastElement(c.in), c.out) << c.in;
}

// "C:\x.md" comes back whole, as this style has neither volume names nor a special backslash.
TEST(LastElement, PosixStyleSplitsAtSlashesOnly) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", "."},
      {"/home/u/back\\slash.txt", "back\\slash.txt"},
      {"/home/u/notes.md//", "notes.md"},
      {"C:\\x.md", "C:\\x.md"},
      {"plain", "plain"},
      {"///", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(lastElement(c.in, PathStyle::Posix), c.out) << c.in;
}

// A leading dot counts like any other, so ".profile" is all extension.
TEST(ExtensionOf, LastDotOfLastElement) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"archive.tar.gz", ".gz"},
      {"name.", "."},
      {".profile", ".profile"},
      {"notes", ""},
      {R"(C:\old.files\notes)", ""},
      {"/old.files/notes", ""},
      {"a/b.MD", ".MD"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extensionOf(c.in), c.out) << c.in;
  EXPECT_EQ(lowerExtension(".PDF"), ".pdf");
  // Needs decoding, not bytewise lowering: U+00C9 + 32 is U+00E9, two bytes each.
  EXPECT_EQ(lowerExtension(".\xC3\x89T\xC3\x89"), ".\xC3\xA9t\xC3\xA9");  // .ÉTÉ -> .été
}

}  // namespace
}  // namespace base
