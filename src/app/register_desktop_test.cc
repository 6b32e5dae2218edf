// The desktop entry: Exec quoting by the Desktop Entry format's rules, the entry's text,
// and its writing into the data folder.
#include "app/register_desktop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/icon.h"
#include "base/ico.h"
#include "base/quote.h"
#include "base/text.h"
#include "log_capture.h"
#include "platform/paths.h"
#include "temp_dir.h"

namespace app {
namespace {

using testing_support::LogCapture;
using testing_support::TempDir;

// The one line a successful registration logs, compared whole, so a change to its wording must be
// made here too.
const std::string kRegistered =
    "registered as an available PDF/Markdown opener (right-click a PDF or .md file > Open with > "
    "Quenlark Companion)";

// Reads in binary so that icons compare byte for byte. A file that cannot be opened gives an empty
// string, so a missing file shows up as a failed comparison.
std::string readFile(const std::string& path) {
  std::ifstream in(TempDir::utf8Path(path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Lists one level only, in whatever order the directory gives. The callers expect a single name,
// so nothing is sorted; a missing folder throws.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(TempDir::utf8Path(dir))) {
    names.push_back(TempDir::utf8(e.path().filename()));
  }
  return names;
}

// The format's own examples: a literal backslash in a quoted argument is four
// backslashes, a literal dollar sign \\$; a literal percent sign is %%.
TEST(DesktopEntry, ExecArgumentsAreQuotedAndEscaped) {
  // The C++ literals add an escaping layer of their own. The expected text for /a\b holds four
  // backslashes in the entry: the string value's unescaping leaves two, and the Exec quoting
  // leaves the one that was meant.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/opt/quenlark/quenlark-companion", "\"/opt/quenlark/quenlark-companion\""},
      {"/home/ana/Two Words/q", "\"/home/ana/Two Words/q\""},
      {"/home/\xc3\x85sa/\xe6\x9d\x8e/q", "\"/home/\xc3\x85sa/\xe6\x9d\x8e/q\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},
      {"/a$HOME", "\"/a\\\\$HOME\""},
      {"/say \"hi\"", "\"/say \\\\\"hi\\\\\"\""},
      {"/`id`", "\"/\\\\`id\\\\`\""},
      {"/100%f", "\"/100%%f\""},
      {"/it's;&|<>*?#()~=", "\"/it's;&|<>*?#()~=\""},
      {"/tab\there\nnew\rline", "\"/tab\\there\\nnew\\rline\""},
  };
  for (const auto& [arg, quoted] : cases) {
    const auto out = quoteExecArgument(arg);
    ASSERT_TRUE(out.ok()) << arg;
    EXPECT_EQ(*out, quoted);
  }
}

TEST(DesktopEntry, TextsTheFormatCannotCarryAreRefused) {
  // Three different branches refuse these: 0x01 is below 0x20 and has no escape, 0x7f is tested by
  // itself, and 0xff can never occur in UTF-8, so decoding fails before either test.
  EXPECT_EQ(quoteExecArgument("/a\x01").error().message(),
            "\"/a\\x01\" holds a control character, which a desktop entry cannot carry");
  EXPECT_EQ(quoteExecArgument("/a\x7f").error().message(),
            "\"/a\\x7f\" holds a control character, which a desktop entry cannot carry");
  EXPECT_EQ(quoteExecArgument("/a\xff").error().message(),
            "\"/a\\xff\" is not UTF-8 text, which a desktop entry needs");
}

TEST(DesktopEntry, TheEntryOffersTheExecutableForPdfAndMarkdown) {
  // The %F stays outside the quotes and keeps its single percent sign, because only the path goes
  // through quoteExecArgument, which would double it.
  EXPECT_EQ(*desktopEntry("/home/ana/my apps/quenlark-companion"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Quenlark Companion\n"
            "Exec=\"/home/ana/my apps/quenlark-companion\" %F\n"
            "MimeType=application/pdf;text/markdown;\n"
            "NoDisplay=true\n"
            "Icon=quenlark-companion\n");
}

TEST(DesktopEntry, RegistrationWritesTheEntryWholeAndAgainTheSame) {
  TempDir data;
  LogCapture log;
  const std::string exe = "/home/\xc3\x85sa/two words/quenlark-companion";
  registerDesktopEntry(data.path(), exe, iconBytes());
  const std::string apps = platform::joinPath(data.path(), "applications");
  const std::string file = platform::joinPath(apps, "quenlark-companion.desktop");
  const std::string first = readFile(file);
  EXPECT_EQ(first, *desktopEntry(exe));
  // A second name for the file shows whether it is replaced: the name would then lead elsewhere.
  const std::filesystem::path entry = std::filesystem::u8path(file);
  const std::filesystem::path witness = std::filesystem::u8path(file + ".witness");
  std::filesystem::create_hard_link(entry, witness);
  registerDesktopEntry(data.path(), exe, iconBytes());
  // Equal text alone proves little, since a rewrite would produce the same bytes; the check of the
  // file's identity below tells the two apart.
  EXPECT_EQ(readFile(file), first);
  EXPECT_TRUE(std::filesystem::equivalent(entry, witness)) << "the same entry was written again";
  // The second name lies in the same folder, so it has to go before the folder is listed.
  std::filesystem::remove(witness);
  EXPECT_EQ(namesIn(apps), std::vector<std::string>{"quenlark-companion.desktop"})
      << "no temporary file is left";

  const std::string moved = "/opt/quenlark-companion";
  // A different path changes the entry's bytes, so this time the file is replaced.
  registerDesktopEntry(data.path(), moved, iconBytes());
  EXPECT_EQ(readFile(file), *desktopEntry(moved));
  // Success is logged on each call, including the second, which found the entry already in place.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{kRegistered, kRegistered, kRegistered}));
}

TEST(DesktopEntry, EachFailureIsOneLineAndWritesNothing) {
  TempDir data;
  const std::string blocked = data.write("blocked", "a file where the folder would go");
  const std::string failed = "could not register as a PDF/Markdown opener: ";
  struct Case {
    base::Result<std::string> dataDir, exePath;
    std::string_view ico;
    std::string line;
  };
  // Each case fails before the first folder is made: the two lookups are checked first, then the
  // entry's text is built, and the icon is parsed before any image is written. That is why the
  // data folder still holds only "blocked" afterwards.
  const std::vector<Case> cases = {
      {data.path(), base::Error("no path for you"), iconBytes(), failed + "no path for you"},
      {base::Error("neither $XDG_DATA_HOME nor $HOME are defined"), std::string("/q"), iconBytes(),
       failed + "neither $XDG_DATA_HOME nor $HOME are defined"},
      {data.path(), std::string("/q\x02"), iconBytes(),
       failed + "\"/q\\x02\" holds a control character, which a desktop entry cannot carry"},
      {data.path(), std::string("/q"), "not an icon",
       failed + "the program's icon is not an ICO container"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case, so that one case's line is not counted in the next.
    LogCapture log;
    registerDesktopEntry(c.dataDir, c.exePath, c.ico);
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
  }
  EXPECT_EQ(namesIn(data.path()), std::vector<std::string>{"blocked"});

  LogCapture log;
  registerDesktopEntry(blocked, std::string("/q"), iconBytes());
  ASSERT_EQ(log.lines().size(), 1u);
  // Icons are written before the entry, starting with the container's first PNG image, so the
  // folder named in the error is the 16x16 one and not "applications".
  const std::string firstIconDir = platform::joinPath(
      platform::joinPath(platform::joinPath(platform::joinPath(blocked, "icons"), "hicolor"),
                         "16x16"),
      "apps");
  // Only the beginning is compared, as the reason after the colon comes from the platform layer.
  EXPECT_TRUE(
      log.lines()[0].starts_with(failed + "cannot create " + base::quote(firstIconDir) + ": "))
      << log.lines()[0];
}

// Each size of the program's icon goes into the hicolor folder of that size, byte for byte.
TEST(DesktopEntry, TheIconsGoIntoTheUsersHicolorTheme) {
  TempDir data;
  LogCapture log;
  registerDesktopEntry(data.path(), std::string("/q"), iconBytes());
  const auto images = base::icoImages(iconBytes());
  ASSERT_TRUE(images);
  // Pins the number of images, since the loop below would pass without checking anything if the
  // list were empty.
  ASSERT_EQ(images->size(), 7u);
  for (const auto& image : *images) {
    const std::string size = base::cat(image.width, 'x', image.height);
    SCOPED_TRACE(size);
    // installIcons skips images that are not PNG, so such an image in the program's icon would
    // read back as empty here and fail.
    EXPECT_EQ(readFile(data.path("icons/hicolor/" + size + "/apps/quenlark-companion.png")),
              image.data);
  }
  EXPECT_EQ(log.lines(), std::vector<std::string>{kRegistered});
}

}  // namespace
}  // namespace app
