// The registration's steps over a recording registry: the values, the closing order, the one
// log line, on success and on a failure at each step.
#include "app/register_windows.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "log_capture.h"

namespace app {
namespace {

using testing_fakes::FakeRegistry;
using testing_support::LogCapture;
using Values = std::map<FakeRegistry::ValueId, std::string>;

const std::string kApp = "Software\\Classes\\Applications\\Quenlark-Companion.exe";
const std::string kCmd = kApp + "\\shell\\open\\command";
const std::string kTypes = kApp + "\\SupportedTypes";
const std::string kExe = "C:\\Users\\Ana\\AppData\\Roaming\\Quenlark\\Quenlark-Companion.exe";
const std::string kRegistered =
    "registered as an available PDF/Markdown opener (right-click a PDF or .md file > Open with > "
    "Quenlark Companion)";

const Values kAllValues = {
    {{kApp, "FriendlyAppName"}, "Quenlark Companion"},
    {{kCmd, ""}, "\"" + kExe + "\" \"%1\""},
    {{kTypes, ".pdf"}, ""},
    {{kTypes, ".md"}, ""},
};

TEST(RegisterWindows, WritesTheFourValuesClosesEveryKeyAndAnnounces) {
  LogCapture log;
  FakeRegistry registry;
  registerFileAssociation(registry, kExe);
  EXPECT_EQ(registry.values, kAllValues);
  EXPECT_EQ(registry.closed, (std::vector<std::string>{kTypes, kCmd, kApp}));
  EXPECT_EQ(registry.announcements, 1);
  EXPECT_EQ(log.lines(), std::vector<std::string>{kRegistered});
}

// Each of the eight steps fails in turn: step 1 is the executable's path, steps 2 to 8 the
// registry calls in order. What was written before stays; the rest is not done.
TEST(RegisterWindows, AFailingStepEndsTheRunWithOneLineAndClosesWhatWasOpened) {
  struct Case {
    int step;
    std::vector<FakeRegistry::ValueId> written;
    std::vector<std::string> closed;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {1, {}, {}, "no path for you"},
      {2, {}, {}, "no key for you"},
      {3, {}, {kApp}, "no value for you"},
      {4, {{kApp, "FriendlyAppName"}}, {kApp}, "no key for you"},
      {5, {{kApp, "FriendlyAppName"}}, {kCmd, kApp}, "no value for you"},
      {6, {{kApp, "FriendlyAppName"}, {kCmd, ""}}, {kCmd, kApp}, "no key for you"},
      {7, {{kApp, "FriendlyAppName"}, {kCmd, ""}}, {kTypes, kCmd, kApp}, "no value for you"},
      {8,
       {{kApp, "FriendlyAppName"}, {kCmd, ""}, {kTypes, ".pdf"}},
       {kTypes, kCmd, kApp},
       "no value for you"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    LogCapture log;
    FakeRegistry registry;
    registry.failCall(c.step - 1);
    registerFileAssociation(registry,
                            c.step == 1 ? base::Result<std::string>(base::Error("no path for you"))
                                        : base::Result<std::string>(kExe));
    Values expected;
    for (const auto& id : c.written) expected[id] = kAllValues.at(id);
    EXPECT_EQ(registry.values, expected);
    EXPECT_EQ(registry.closed, c.closed);
    EXPECT_EQ(registry.announcements, 0);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"could not register as a PDF/Markdown opener: " + c.reason});
  }
}

TEST(RegisterWindows, ASecondRunLeavesExactlyTheSameValues) {
  LogCapture log;
  FakeRegistry registry;
  registerFileAssociation(registry, kExe);
  const Values first = registry.values;
  registerFileAssociation(registry, kExe);
  EXPECT_EQ(registry.values, first);
  EXPECT_EQ(log.count(kRegistered), 2);
}

// The shell is told only when a run changed what the registry held: each run's count of
// announcements, over one registry kept across the runs.
TEST(RegisterWindows, OnlyARunThatChangesAValueAnnounces) {
  const std::string moved = "D:\\Apps\\Quenlark-Companion.exe";
  const struct {
    std::string exe;
    int announcements;
  } runs[] = {
      {kExe, 1},              // the first registration
      {kExe, 0},              // the same values again
      {moved, 1},             // the program moved
      {moved, 0}, {kExe, 1},  // and back
  };
  LogCapture log;
  FakeRegistry registry;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.exe);
    const int before = registry.announcements;
    registerFileAssociation(registry, run.exe);
    EXPECT_EQ(registry.announcements - before, run.announcements);
    EXPECT_EQ((registry.values[{kCmd, ""}]), "\"" + run.exe + "\" \"%1\"");
  }
  EXPECT_EQ(log.count(kRegistered), 5);  // every run says where it stands

  // A value changed behind the program's back is put right, and announced.
  registry.values[{kTypes, ".md"}] = "something else";
  registerFileAssociation(registry, kExe);
  EXPECT_EQ(registry.values, kAllValues);
  EXPECT_EQ(registry.announcements, 4);
}

// The path goes in as it is: no character is escaped or doubled, whatever it holds.
TEST(RegisterWindows, TheOpenCommandQuotesThePathUnchanged) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Program Files\\Two Words\\Quenlark-Companion.exe",
       "\"C:\\Program Files\\Two Words\\Quenlark-Companion.exe\" \"%1\""},
      {"C:\\Users\\\xc3\x85sa \xe6\x9d\x8e\\Quenlark\\Quenlark-Companion.exe",
       "\"C:\\Users\\\xc3\x85sa \xe6\x9d\x8e\\Quenlark\\Quenlark-Companion.exe\" \"%1\""},
      {"D:\\100% sure\\x.exe", "\"D:\\100% sure\\x.exe\" \"%1\""},
  };
  for (const auto& [path, command] : cases) {
    EXPECT_EQ(openCommand(path), command);
    LogCapture log;
    FakeRegistry registry;
    registerFileAssociation(registry, path);
    EXPECT_EQ((registry.values[{kCmd, ""}]), command);
  }
}

}  // namespace
}  // namespace app
