// Self-installation on the real file system, in a temporary data folder: the program "runs" from
// a file the test wrote, single steps are made to fail, and the relaunch is recorded, not run.
#include "app/self_install.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "base/text.h"
#include "log_capture.h"
#include "platform/paths.h"
#include "temp_dir.h"

namespace app {
namespace {

using testing_support::LogCapture;
using testing_support::TempDir;

namespace fs = std::filesystem;

// The tests drive the installer through a TestSystem that does real file work unless a step is
// told to fail, and that only notes process starts. The fixture writes this text as the running
// executable and puts the data folder inside a temporary one. A test then compares four things:
// the bytes at the canonical path, the order of the calls, the recorded starts and the log lines.
// Writers handed out by the TestSystem add to the same event list as its replace, remove and start
// calls, so the order can be checked across objects.
const std::string todaysProgram = "the program as it was built today";
// At 61 bytes against 33 it makes leftovers visible: a copy written over it without emptying the
// file first would keep a tail of the old text.
const std::string olderProgram = "an older program, installed long ago, and longer than today's";

// %q by hand, for paths without quotes or control characters: every backslash doubled.
std::string quoted(const std::string& path) {
  // A path such as C:\a comes out as "C:\\a", quotes included, which is the form the expected log
  // lines need.
  std::string out = "\"";
  for (const char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out + "\"";
}

// Makes `link` lead to `target`; false where the system or the user's rights allow no links.
bool linked(const std::string& target, const std::string& link, bool folder) {
  // With an error code the calls report a refusal instead of throwing, so a test can skip its link
  // cases.
  std::error_code ec;
  // Windows keeps separate kinds of link for folders and for files, so the caller has to say which
  // one it wants.
  if (folder) {
    fs::create_directory_symlink(TempDir::utf8Path(target), TempDir::utf8Path(link), ec);
  } else {
    fs::create_symlink(TempDir::utf8Path(target), TempDir::utf8Path(link), ec);
  }
  return !ec;
}

// Hands over one byte, then fails: a copy cut off halfway.
class BrokenReader final : public platform::FileReader {
 public:
  explicit BrokenReader(base::Error error) : error_(std::move(error)) {}
  // The first read succeeds, so copyAll has already written once when the second read fails; that
  // leaves a partial new file for the installer to remove. The buffer must have room for at least
  // one byte.
  base::Result<std::size_t> read(char* buffer, std::size_t) override {
    if (gaveByte_) return error_;
    gaveByte_ = true;
    buffer[0] = 'x';
    return std::size_t{1};
  }

 private:
  base::Error error_;
  bool gaveByte_ = false;
};

// The real writer, with every call noted in `events` and a flush that can be made to fail.
class RecordingWriter final : public platform::FileWriter {
 public:
  // `events` is held by reference and belongs to the TestSystem, which must outlive the writer.
  RecordingWriter(std::unique_ptr<platform::FileWriter> real, std::vector<std::string>& events,
                  std::optional<base::Error> flushFails)
      : real_(std::move(real)), events_(events), flushFails_(std::move(flushFails)) {}
  base::Status write(std::string_view data) override {
    events_.push_back("write");
    return real_->write(data);
  }
  base::Status flush() override {
    // Noted before the failure is returned, so a failed flush still shows in the list.
    events_.push_back("flush");
    if (flushFails_) return *flushFails_;
    return real_->flush();
  }
  // Only an explicit close is noted. Destroying the writer adds no event, which is why a copy that
  // fails earlier shows no "close".
  base::Status close() override {
    events_.push_back("close");
    return real_->close();
  }

 private:
  std::unique_ptr<platform::FileWriter> real_;
  std::vector<std::string>& events_;
  std::optional<base::Error> flushFails_;
};

// Calls not overridden here, statFile and resolveLinks, go to the platform, so link handling and
// the check for an installed file are tested for real. A failure stays set until the test clears
// it.
class TestSystem : public RealInstallSystem {
 public:
  using Failure = std::optional<base::Error>;
  // The defaulted comparison covers the program and each argument in order, so whole lists of
  // starts can be compared at once.
  struct Start {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const Start&) const = default;
  };

  // What appDataDir and executablePath answer. Tests change them directly to move the data folder
  // or to pretend that the program runs from another file.
  std::string dataDir, exePath;
  // When one holds an error, its step returns that error. They share one type so that a table of
  // cases can pick them by pointer to member.
  Failure appDataFails, folderFails, exePathFails, openFails, createFails, readFails, flushFails,
      renameFails, startFails;
  // Every attempt is kept, including one that is then made to fail.
  std::vector<Start> started;
  // The file calls in order: "write", "flush", "close", "replace", "remove" and "start".
  std::vector<std::string> events;

  base::Result<std::string> appDataDir() override {
    if (appDataFails) return *appDataFails;
    return dataDir;
  }
  base::Status createFolder(std::string_view path) override {
    if (folderFails) return *folderFails;
    return RealInstallSystem::createFolder(path);
  }
  base::Result<std::string> executablePath() override {
    if (exePathFails) return *exePathFails;
    return exePath;
  }
  base::Result<std::unique_ptr<platform::FileReader>> openForReading(
      std::string_view path) override {
    if (openFails) return *openFails;
    // The real file is not opened in this case; the error goes in by copy and surfaces on the
    // second read.
    if (readFails) return std::unique_ptr<platform::FileReader>(new BrokenReader(*readFails));
    return RealInstallSystem::openForReading(path);
  }
  base::Result<std::unique_ptr<platform::FileWriter>> createProgramFile(
      std::string_view path) override {
    if (createFails) return *createFails;
    auto real = RealInstallSystem::createProgramFile(path);
    if (!real) return real.error();
    // The flush failure is copied when the file is created, so setting or clearing it later does
    // not affect a writer that is already open.
    return std::unique_ptr<platform::FileWriter>(
        new RecordingWriter(std::move(*real), events, flushFails));
  }
  base::Status replaceFile(std::string_view from, std::string_view to) override {
    // Noted first, so a refused rename appears in the list just before the "remove" that cleans up
    // after it.
    events.push_back("replace");
    if (renameFails) return *renameFails;
    return RealInstallSystem::replaceFile(from, to);
  }
  base::Status removeFile(std::string_view path) override {
    events.push_back("remove");
    return RealInstallSystem::removeFile(path);
  }
  base::Status startProcess(std::string_view program,
                            const std::vector<std::string>& args) override {
    // No process is ever created, neither on success nor on failure; the attempt is recorded
    // before the outcome is decided.
    events.push_back("start");
    started.push_back({std::string(program), args});
    if (startFails) return *startFails;
    return {};
  }
};

// GoogleTest builds a new fixture for each test, so the folder, the log and the recorded calls
// start empty. A test that loops over cases has to separate them itself.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file lies outside the data folder, so by default the program counts as started from
    // elsewhere and an install is due.
    system.exePath = dir.write("downloaded copy", todaysProgram);
    useDataDir("data");
  }
  // A fresh data folder, whose name holds a backslash: a separator on Windows, part of the name
  // on Linux; the %q lines double it either way.
  void useDataDir(const std::string& name) {
    system.dataDir = dir.path(name + "\\x");
    // Only starts and events are cleared. The log and any failures that were set remain, so
    // looping tests count the log lines beforehand and reset failures themselves.
    system.started.clear();
    system.events.clear();
  }
  // The folder and program names are spelled out instead of taken from the program's constants, so
  // a changed constant makes the tests fail.
  std::string folder() const { return platform::joinPath(system.dataDir, "Quenlark"); }
  std::string canonical() const {
    return platform::joinPath(folder(),
                              base::cat("Quenlark-Companion", platform::executableSuffix()));
  }
  std::string pending() const { return canonical() + ".new"; }
  void installOlderProgram() {
    std::filesystem::create_directories(TempDir::utf8Path(folder()));
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the installer looks at it.
    std::ofstream(TempDir::utf8Path(canonical()), std::ios::binary) << olderProgram;
  }
  // The file's bytes, or nullopt when there is no such file.
  static std::optional<std::string> contents(const std::string& path) {
    std::ifstream in(TempDir::utf8Path(path), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool exists(const std::string& path) {
    return std::filesystem::exists(TempDir::utf8Path(path));
  }

  TempDir dir;
  LogCapture log;
  TestSystem system;
};

TEST_F(InstallTest, CanonicalPathIsTheProgramInTheQuenlarkFolderWhichItCreates) {
  auto path = canonicalInstallPath(system);
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_EQ(*path, canonical());
  EXPECT_TRUE(std::filesystem::is_directory(TempDir::utf8Path(folder())));
  // Each call asks for the folder again, also on every later start of the program, so finding it
  // already there must count as success.
  EXPECT_TRUE(canonicalInstallPath(system).ok()) << "an existing folder is fine";
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(InstallTest, StartedElsewhereItInstallsItselfAndRelaunchesWithTheSameArguments) {
  // The second set of arguments holds spaces, quotes, an empty string and a trailing backslash.
  // They must arrive at startProcess unchanged; the platform's own command-line quoting is not
  // exercised, since the start is only recorded.
  const struct {
    const char* dataDir;
    bool olderInstalled;
    std::vector<std::string> args;
  } cases[] = {
      {"first install", false, {}},
      {"replacing an older one", true, {"notes.md", "two words.pdf", "say \"hi\"", "", "a\\b\\"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dataDir);
    useDataDir(c.dataDir);
    if (c.olderInstalled) installOlderProgram();
    const std::size_t linesBefore = log.lines().size();
    EXPECT_TRUE(ensureCanonicalInstall(c.args, system));
    // One "write" is enough because the 33 bytes fit in a single 64 KiB chunk. There is no
    // "remove", as the rename has used up the new file.
    EXPECT_EQ(system.events,
              (std::vector<std::string>{"write", "flush", "close", "replace", "start"}));
    EXPECT_EQ(contents(canonical()), todaysProgram);
    EXPECT_FALSE(exists(pending()));
    // Installing copies and does not move: the file the user started is still whole.
    EXPECT_EQ(contents(system.exePath), todaysProgram);
    const std::vector<TestSystem::Start> want = {{canonical(), c.args}};
    EXPECT_EQ(system.started, want);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), linesBefore + 1);
    EXPECT_EQ(lines.back(), "installed to " + canonical() + " - relaunching from there");
  }
}

// The comparison is made on resolved paths: whichever way the path leads to the canonical file,
// nothing is copied, nothing started and nothing logged.
TEST_F(InstallTest, RunningFromTheCanonicalFileChangesNothing) {
  // The installed text differs from that of the default executable, so an unwanted copy would show
  // in the contents.
  installOlderProgram();
  const std::string dataDir = system.dataDir;
  const std::string fileLink = dir.path("link to it"), folderLink = dir.path("linked data");
  const std::string otherCase = base::asciiLower(dataDir);
  // The links are made while this table is filled, and canonical() is worked out here from the
  // original data folder. Inside the loop it follows the folder of the current case.
  const struct {
    const char* name;
    std::string dataDir, exePath;
    bool possible;
  } cases[] = {
      {"the canonical path itself", dataDir, canonical(), true},
      {"a link to the canonical file", dataDir, fileLink, linked(canonical(), fileLink, false)},
      {"a data folder reached through a link", folderLink, canonical(),
       linked(dataDir, folderLink, true)},
      // Where the file system ignores case (Windows), %AppData% may spell the folder otherwise.
      {"a data folder spelled in another case", otherCase, canonical(),
       otherCase != dataDir &&
           platform::resolveLinks(platform::joinPath(otherCase, "Quenlark")).ok()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.possible) continue;  // no links, or names that differ by case are different here
    // Set directly because useDataDir would append its own "\x" and lead to a different folder.
    // With the linked folder the two paths differ as text and match only once the canonical one is
    // resolved as well.
    system.dataDir = c.dataDir;
    system.exePath = c.exePath;
    EXPECT_FALSE(ensureCanonicalInstall({"a.pdf"}, system));
    EXPECT_EQ(contents(canonical()), olderProgram);
    EXPECT_FALSE(exists(pending()));
    EXPECT_TRUE(system.started.empty());
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(InstallTest, AStaleNewFileIsEmptiedNotAppendedTo) {
  installOlderProgram();
  // The stale file holds 122 bytes and the new program 33. Were it not emptied, the remaining 89
  // would be renamed into place with it.
  std::ofstream(TempDir::utf8Path(pending()), std::ios::binary) << olderProgram << olderProgram;
  EXPECT_TRUE(ensureCanonicalInstall({}, system));
  EXPECT_EQ(contents(canonical()), todaysProgram);
  EXPECT_FALSE(exists(pending()));
}

TEST_F(InstallTest, EveryFailureIsLoggedAndLeavesTheProgramRunningInPlace) {
  using Failure = TestSystem::Failure TestSystem::*;
  const base::Error boom("boom");
  const struct {
    const char* step;
    std::vector<Failure> failures;
    // Placeholders: {canonical} as it is, {q} in %q form.
    std::vector<std::string> lines;
    bool relaunched;
    // The program left at the canonical path, and the file calls made.
    const std::string& installed;
    // The list is empty for steps that fail before a writer exists: nothing was created, so
    // nothing is removed. From the first write on, a failed copy or rename must end with "remove"
    // before anything is started.
    std::vector<std::string> events;
  } cases[] = {
      {"no data folder",
       {&TestSystem::appDataFails},
       {"could not determine an install location, running in place: boom"},
       false,
       olderProgram,
       {}},
      {"folder not made",
       {&TestSystem::folderFails},
       {"could not determine an install location, running in place: boom"},
       false,
       olderProgram,
       {}},
      {"own path unknown",
       {&TestSystem::exePathFails},
       {"could not determine this program's own path, running in place: boom"},
       false,
       olderProgram,
       {}},
      {"own file unreadable",
       {&TestSystem::openFails},
       {"could not read own executable to install it, running in place: boom"},
       false,
       olderProgram,
       {}},
      {"new file not made",
       {&TestSystem::createFails},
       {"could not write to the install location, running in place: boom"},
       false,
       olderProgram,
       {}},
      {"copy cut off",
       {&TestSystem::readFails},
       {"could not copy self to the install location, running in place: boom"},
       false,
       olderProgram,
       {"write", "remove"}},
      {"copy not flushed",
       {&TestSystem::flushFails},
       {"could not copy self to the install location, running in place: boom"},
       false,
       olderProgram,
       {"write", "flush", "remove"}},
      // The installed program is in use: it is started as it is.
      {"rename refused",
       {&TestSystem::renameFails},
       {"could not finish installing to {q}, starting the installed copy instead: boom"},
       true,
       olderProgram,
       {"write", "flush", "close", "replace", "remove", "start"}},
      {"rename refused, and the installed copy does not start",
       {&TestSystem::renameFails, &TestSystem::startFails},
       {"could not finish installing to {q}, starting the installed copy instead: boom",
        "could not start the installed copy, running in place: boom"},
       false,
       olderProgram,
       {"write", "flush", "close", "replace", "remove", "start"}},
      {"relaunch refused",
       {&TestSystem::startFails},
       {"installed to {canonical} - relaunching from there",
        "installed, but could not relaunch automatically: boom - run it again from {canonical}"},
       false,
       todaysProgram,
       {"write", "flush", "close", "replace", "start"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    // Folders "data 1" to "data 10" keep the files of one case away from the next.
    useDataDir(base::cat("data ", ++n));
    // Must follow useDataDir, since it writes into the current data folder. The refused renames
    // depend on it: only a regular file at the canonical path makes the installer start the
    // installed copy.
    installOlderProgram();
    for (const Failure f : c.failures) system.*f = boom;
    const std::size_t linesBefore = log.lines().size();
    EXPECT_EQ(ensureCanonicalInstall({"a.pdf"}, system), c.relaunched);
    // Cleared at once, because useDataDir leaves failures set and they would carry over into the
    // next case.
    for (const Failure f : c.failures) system.*f = std::nullopt;

    EXPECT_EQ(contents(canonical()), c.installed);
    // The new copy is on disk before it replaces anything, and never left behind.
    EXPECT_EQ(system.events, c.events);
    EXPECT_FALSE(exists(pending()));
    const std::vector<TestSystem::Start> tried = {{canonical(), {"a.pdf"}}};
    // A start is the last call on every path that reaches one, so the final event tells whether an
    // attempt is expected, even a refused one.
    EXPECT_EQ(system.started, c.events.empty() || c.events.back() != "start"
                                  ? std::vector<TestSystem::Start>{}
                                  : tried);
    std::vector<std::string> want;
    for (std::string line : c.lines) {
      for (const auto& [name, value] : {std::pair{std::string("{q}"), quoted(canonical())},
                                        std::pair{std::string("{canonical}"), canonical()}}) {
        // The path depends on the folder of the case, so it cannot stand in the table. Only the
        // first match is replaced, which suffices as no line names a placeholder twice. For "data
        // 1\x", {q} gives "data 1\\x" and {canonical} keeps the single backslash.
        if (const auto at = line.find(name); at != std::string::npos) {
          line.replace(at, name.size(), value);
        }
      }
      want.push_back(line);
    }
    const auto lines = log.lines();
    // Compares only the lines this case added, as the log runs on through all of them.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore),
                                       lines.end()),
              want);
  }
}

// The system's own refusal: a folder where the program should go cannot be replaced by a file.
TEST_F(InstallTest, ARefusedRenameRemovesTheNewFileAndKeepsWhatWasThere) {
  const std::string inTheWay = platform::joinPath(canonical(), "kept.txt");
  // A folder takes the program's own name here. Because statFile then reports no regular file, the
  // installer does not try to start an installed copy and stays in place, unlike in the refused
  // rename of the table above.
  std::filesystem::create_directories(TempDir::utf8Path(canonical()));
  std::ofstream(TempDir::utf8Path(inTheWay)) << "kept";
  EXPECT_FALSE(ensureCanonicalInstall({}, system));
  EXPECT_EQ(contents(inTheWay), "kept");
  EXPECT_FALSE(exists(pending()));
  EXPECT_TRUE(system.started.empty());
  // Stops the test when no line was logged, since the next check reads the first one.
  ASSERT_EQ(log.lines().size(), 1u);
  // Only the beginning is compared: the rest is the system's own error text, which differs between
  // platforms.
  EXPECT_TRUE(log.lines()[0].starts_with(
      base::cat("could not finish installing to ", quoted(canonical()), ", running in place: ")))
      << log.lines()[0];
}

}  // namespace
}  // namespace app
