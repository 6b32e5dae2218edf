// Self-installation for real: a copy of this test binary, started from a folder of its own,
// installs itself under a temporary data folder and starts again from there, and the installed
// copy reports the arguments it received.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "app/self_install.h"
#include "base/quote.h"
#include "base/text.h"
#include "child_process.h"
#include "platform/paths.h"
#include "temp_dir.h"

namespace {

using testing_support::TempDir;

// How many processes of the chain below have started so far (inherited along it).
constexpr const char* generationVariable = "QUENLARK_TEST_INSTALL_GENERATION";

std::string fileBytes(const std::string& path) {
  std::ifstream in(TempDir::utf8Path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lines of `output` that start with `prefix`, without it.
std::vector<std::string> linesAfter(const std::string& output, std::string_view prefix) {
  std::vector<std::string> found;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
  }
  return found;
}

TEST(InstallRelaunch, TheInstalledCopyReceivesExactlyTheSameArguments) {
  TempDir dir;
  auto self = platform::executablePath();
  ASSERT_TRUE(self.ok()) << self.error().message();
  const std::string from = dir.path("started from here");
  std::filesystem::create_directories(TempDir::utf8Path(from));
  const std::string copy = platform::joinPath(from, platform::lastElement(*self));
  std::filesystem::copy_file(TempDir::utf8Path(*self), TempDir::utf8Path(copy));
  const std::string data = dir.path("data");

  const std::vector<std::string> args = {
      "--gtest_filter=InstallRelaunch.DISABLED_InstallsItselfThenReports",
      "--gtest_also_run_disabled_tests",
      "two words.pdf",
      "say \"hi\" twice \"\"",
      "back\\slash\\",
      "trailing\\\\",
      "",
      "\\\"",
      "docs/r\xC3\xA9sum\xC3\xA9 & 100%.md",
  };
  const auto finished = testing_spawn::runReading(
      copy, args,
      {{"XDG_DATA_HOME", data}, {"AppData", data}, {"HOME", data}, {generationVariable, "0"}});
  EXPECT_EQ(finished.status, 0) << finished.output;

  const std::string canonical =
      platform::joinPath(platform::joinPath(data, "Quenlark"),
                         base::cat(app::installedProgramName, platform::executableSuffix()));
  EXPECT_EQ(fileBytes(canonical), fileBytes(copy)) << "the installed copy is not the started one";
  EXPECT_FALSE(std::filesystem::exists(TempDir::utf8Path(canonical + ".new")));
  EXPECT_EQ(linesAfter(finished.output, "running from "),
            std::vector<std::string>{base::quote(canonical)})
      << finished.output;
  std::vector<std::string> quotedArgs;
  for (const std::string& a : args) quotedArgs.push_back(base::quote(a));
  EXPECT_EQ(linesAfter(finished.output, "argument "), quotedArgs) << finished.output;
}

// Runs only in the copies that the test above starts, never in the test run itself.
TEST(InstallRelaunch, DISABLED_InstallsItselfThenReports) {
  const std::string generation = testing_spawn::environmentValue(generationVariable);
  if (generation.empty())
    GTEST_SKIP() << "started by TheInstalledCopyReceivesExactlyTheSameArguments";
  // The started copy is generation 0, the installed one 1; a third would relaunch for ever.
  ASSERT_TRUE(generation == "0" || generation == "1") << "relaunched once too often";
  testing_spawn::setEnvironmentValue(generationVariable, generation == "0" ? "1" : "2");

  const std::vector<std::string> args = testing_spawn::ownArguments();
  if (generation == "0") {
    EXPECT_TRUE(app::ensureCanonicalInstall(args));
    return;
  }
  EXPECT_FALSE(app::ensureCanonicalInstall(args)) << "the installed copy installed itself again";
  auto self = platform::executablePath();
  ASSERT_TRUE(self.ok()) << self.error().message();
  std::cout << "running from " << base::quote(*self) << "\n";
  for (const std::string& a : args) std::cout << "argument " << base::quote(a) << "\n";
  std::cout.flush();
}

}  // namespace
