// The tray menu over a running companion: how it is set up, and what "Add a file..." does with
// whatever the picker answers.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/icon.h"
#include "base/quote.h"
#include "base/text.h"
#include "catalogue/idle.h"
#include "companion_fixture.h"
#include "log_capture.h"

namespace {

using testing_fakes::LogCapture;
using testing_fakes::RunningCompanion;
using testing_fakes::TempDir;

constexpr int kAdd = 2;  // "Add a file..."

TEST(Menu, SetUpGivesTheIconAndTooltipBeforeTheRows) {
  RunningCompanion companion;
  EXPECT_EQ(companion.tray.icon(), app::iconBytes());
  EXPECT_EQ(
      companion.tray.calls(),
      (std::vector<std::string>{"icon", "tooltip", "row Not serving any files yet",
                                "disable Not serving any files yet", "separator",
                                "row Add a file...", "row Open PLIX in your browser",
                                "row View log", "disable View log", "separator", "row Quit"}));
}

TEST(Menu, AddServesThePickedFileWithoutOpeningAPage) {
  TempDir dir;
  LogCapture log;
  RunningCompanion companion;
  companion.dialogs.willPick(dir.write("picked.txt", "abc"));
  companion.tray.click(kAdd);
  companion.tray.click(kAdd);  // taken once the first click is done with (the picker cancels)
  EXPECT_EQ(log.count("now serving \"picked.txt\" (text/plain, 3 bytes)"), 1) << log.lines().back();
  EXPECT_EQ(companion.tray.rows()[0].title, "Serving 1 file");
  EXPECT_TRUE(companion.launcher.targets().empty());
  EXPECT_EQ(companion.core.checkIdleNow(), catalogue::IdleCheck::active);  // armed by the add
}

TEST(Menu, ACancelledPickerOrAVanishedFileChangesNothing) {
  TempDir dir;
  LogCapture log;
  RunningCompanion companion;
  companion.tray.click(kAdd);  // nothing to pick: cancelled
  const std::string gone = dir.write("gone.txt", "x");
  std::filesystem::remove(gone);
  companion.dialogs.willPick(gone);
  companion.tray.click(kAdd);
  companion.tray.click(kAdd);  // both clicks before it have been dealt with
  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front().starts_with("listening on "));
  lines.erase(lines.begin());
  ASSERT_EQ(lines.size(), 1u);  // the cancel logged nothing
  EXPECT_TRUE(lines[0].starts_with(base::cat("could not open ", base::quote(gone), ": ")));
  EXPECT_EQ(companion.tray.rows()[0].title, "Not serving any files yet");
  EXPECT_EQ(companion.core.store().count(), 0);
  EXPECT_EQ(companion.core.checkIdleNow(), catalogue::IdleCheck::notRunning);
}

}  // namespace
