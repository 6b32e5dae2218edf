// The desktop entry: Exec quoting by the Desktop Entry Specification's rules, the entry's text,
// and its writing into the data folder.
#include "app/register_desktop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/quote.h"
#include "temp_dir.h"
#include "log_capture.h"
#include "platform/paths.h"

namespace app {
namespace {

using testing_fakes::LogCapture;
using testing_fakes::TempDir;

const std::string kRegistered =
    "registered as an available PDF/Markdown opener (right-click a PDF or .md file > Open with > "
    "Quenlark Companion)";

std::string readFile(const std::string& path) {
  std::ifstream in(TempDir::utf8Path(path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(TempDir::utf8Path(dir))) {
    names.push_back(TempDir::utf8(e.path().filename()));
  }
  return names;
}

// The specification's own examples: a literal backslash in a quoted argument is four
// backslashes, a literal dollar sign \\$; a literal percent sign is %%.
TEST(DesktopEntry, ExecArgumentsAreQuotedAndEscaped) {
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
  EXPECT_EQ(quoteExecArgument("/a\x01").error().message(),
            "\"/a\\x01\" holds a control character, which a desktop entry cannot carry");
  EXPECT_EQ(quoteExecArgument("/a\x7f").error().message(),
            "\"/a\\x7f\" holds a control character, which a desktop entry cannot carry");
  EXPECT_EQ(quoteExecArgument("/a\xff").error().message(),
            "\"/a\\xff\" is not UTF-8 text, which a desktop entry needs");
}

TEST(DesktopEntry, TheEntryOffersTheExecutableForPdfAndMarkdown) {
  EXPECT_EQ(*desktopEntry("/home/ana/my apps/quenlark-companion"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Quenlark Companion\n"
            "Exec=\"/home/ana/my apps/quenlark-companion\" %f\n"
            "MimeType=application/pdf;text/markdown;\n"
            "NoDisplay=true\n"
            "Icon=quenlark-companion\n");
}

TEST(DesktopEntry, RegistrationWritesTheEntryWholeAndAgainTheSame) {
  TempDir data;
  LogCapture log;
  const std::string exe = "/home/\xc3\x85sa/two words/quenlark-companion";
  registerDesktopEntry(data.path(), exe);
  const std::string apps = platform::joinPath(data.path(), "applications");
  const std::string file = platform::joinPath(apps, "quenlark-companion.desktop");
  const std::string first = readFile(file);
  EXPECT_EQ(first, *desktopEntry(exe));
  registerDesktopEntry(data.path(), exe);
  EXPECT_EQ(readFile(file), first);
  EXPECT_EQ(namesIn(apps), std::vector<std::string>{"quenlark-companion.desktop"})
      << "no temporary file is left";
  EXPECT_EQ(log.lines(), (std::vector<std::string>{kRegistered, kRegistered}));
}

TEST(DesktopEntry, EachFailureIsOneLineAndWritesNothing) {
  TempDir data;
  const std::string blocked = data.write("blocked", "a file where the folder would go");
  const std::string failed = "could not register as a PDF/Markdown opener: ";
  struct Case {
    base::Result<std::string> dataDir, exePath;
    std::string line;
  };
  const std::vector<Case> cases = {
      {data.path(), base::Error("no path for you"), failed + "no path for you"},
      {base::Error("neither $XDG_DATA_HOME nor $HOME are defined"), std::string("/q"),
       failed + "neither $XDG_DATA_HOME nor $HOME are defined"},
      {data.path(), std::string("/q\x02"),
       failed + "\"/q\\x02\" holds a control character, which a desktop entry cannot carry"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    registerDesktopEntry(c.dataDir, c.exePath);
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
  }
  EXPECT_EQ(namesIn(data.path()), std::vector<std::string>{"blocked"});

  LogCapture log;
  registerDesktopEntry(blocked, std::string("/q"));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with(
      failed + "cannot create " + base::quote(platform::joinPath(blocked, "applications")) + ": "))
      << log.lines()[0];
}

TEST(DesktopEntry, TheIconGoesIntoTheUsersHicolorTheme) {
  TempDir data;
  const std::string png("\x89PNG\r\n\x1a\n\0rest", 12);
  ASSERT_TRUE(installIcon(data.path(), 48, png).ok());
  EXPECT_EQ(readFile(data.path("icons/hicolor/48x48/apps/quenlark-companion.png")), png);
}

}  // namespace
}  // namespace app
