// The companion core: start-up with initial paths, the actions, the bind failure and quit.
#include "app/core.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <future>
#include <thread>

#include "app/startup.h"
#include "base/quote.h"
#include "base/text.h"
#include "companion_fixture.h"
#include "http_client.h"
#include "log_capture.h"
#include "platform/paths.h"

namespace {

using namespace std::chrono_literals;
using testing_support::LogCapture;
using testing_support::RunningCompanion;
using testing_support::TempDir;

const std::string kTools = "https://www.quenlark.example/Utility/PLIX/";

TEST(Core, InitialPathsAreCataloguedAndTheFirstNameOpened) {
  TempDir dir;
  LogCapture log;
  const std::string pdf = dir.write("a.pdf", "%PDF-1.7");
  const std::string missing = dir.path("missing.txt");
  RunningCompanion companion({pdf, missing});
  const auto files = companion.core.store().snapshot();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "a.pdf");
  EXPECT_EQ(companion.launcher.targets(),
            std::vector<std::string>{kTools + "PDF-Viewer.html?open=a.pdf"});
  EXPECT_TRUE(log.contains("now serving \"a.pdf\" (application/pdf, 8 bytes)"));
  bool missingLogged = false;
  for (const auto& l : log.lines()) {
    missingLogged |=
        l.starts_with(base::cat("could not open ", base::quote(missing), ": cannot read "));
  }
  EXPECT_TRUE(missingLogged);
  EXPECT_TRUE(log.contains(base::cat("listening on http://127.0.0.1:", companion.port(),
                                     " (loopback only - not reachable off this machine)")));
  EXPECT_TRUE(companion.dialogs.boxes().empty());  // no set-up notice when started with paths
  EXPECT_EQ(companion.tray.rows()[0].title, "Serving 1 file");
}

TEST(Core, TheFirstPathChoosesThePageEvenWhenItFails) {
  TempDir dir;
  LogCapture log;
  RunningCompanion companion({dir.path("gone.pdf"), dir.write("notes.md", "#")});
  ASSERT_EQ(companion.core.store().count(), 1);
  EXPECT_EQ(companion.core.store().snapshot()[0].name, "notes.md");
  EXPECT_EQ(companion.launcher.targets(),
            std::vector<std::string>{kTools + "PDF-Viewer.html?open=gone.pdf"});
}

TEST(Core, StartWithoutPathsShowsTheNoticeAndOpensNothing) {
  LogCapture log;
  RunningCompanion companion;
  const auto boxes = companion.dialogs.waitBoxes(1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, "info");
  EXPECT_EQ(boxes[0].title, "Quenlark Companion");
  EXPECT_TRUE(companion.launcher.targets().empty());
  EXPECT_EQ(companion.core.store().count(), 0);
  const auto rows = companion.tray.rows();
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0].title, "Not serving any files yet");
  EXPECT_TRUE(rows[0].disabled);
  EXPECT_TRUE(rows[4].disabled);  // "View log" without a log file
  EXPECT_EQ(rows[6].title, "Quit");
}

TEST(Core, TheFileAssociationStartsOnceTheTooltipIsSet) {
  RunningCompanion companion;
  EXPECT_EQ(companion.association.waitRuns(), std::vector<std::string>{app::tooltipText()});
}

// The registration holds only its own task: the core serves and catalogues meanwhile, and the
// core's teardown waits for it.
TEST(Core, NothingWaitsForTheFileAssociation) {
  TempDir dir;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  app::Config config;
  config.registerFileAssociation = [&, released] {
    started.set_value();
    released.wait();
  };
  {
    RunningCompanion companion({dir.write("a.pdf", "x")}, config);
    started.get_future().wait();
    EXPECT_NE(companion.port(), 0);
    EXPECT_EQ(companion.core.store().count(), 1);
    release.set_value();
  }
}

TEST(Core, OnOpenCataloguesThenOpensAndRefusesFolders) {
  TempDir dir;
  LogCapture log;
  RunningCompanion companion;
  const std::string md = dir.write("My Notes.MD", "x");
  EXPECT_TRUE(companion.core.onOpen(md).ok());
  EXPECT_TRUE(companion.core.onOpen(md).ok());  // the same file again: a second entry
  EXPECT_EQ(companion.core.store().count(), 2);
  EXPECT_EQ(companion.tray.rows()[0].title, "Serving 2 files");
  const auto status = companion.core.onOpen(dir.path());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(),
            base::quote(dir.path()) + " is a directory, PLIX only serves individual files");
  EXPECT_EQ(companion.core.store().count(), 2);
  EXPECT_EQ(companion.launcher.targets(),
            std::vector<std::string>(2, kTools + "Markdown-Editor.html?open=My+Notes.MD"));
}

// Adds that land while the status row is being retitled: each later retitle carries the count
// of every add so far, so the last title to land is never a stale one.
TEST(Core, OverlappingAddsEndOnTheFullCount) {
  TempDir dir;
  LogCapture log;
  RunningCompanion companion;
  const std::string file = dir.write("a.txt", "a");
  companion.tray.holdNextRetitle();
  std::vector<std::thread> adds;
  adds.emplace_back([&] { EXPECT_TRUE(companion.core.addFile(file).ok()); });
  companion.tray.waitRetitleHeld();
  for (int i = 0; i < 3; ++i) {
    adds.emplace_back([&] { EXPECT_TRUE(companion.core.addFile(file).ok()); });
  }
  // Catalogued, and so past the point where the count could be read outside the row's lock.
  while (companion.core.store().count() < 4) std::this_thread::yield();
  companion.tray.releaseRetitle();
  for (auto& add : adds) add.join();
  EXPECT_EQ(companion.tray.retitles(),
            (std::vector<std::string>{"Serving 1 file", "Serving 4 files", "Serving 4 files",
                                      "Serving 4 files"}));
  EXPECT_EQ(companion.tray.rows()[0].title, "Serving 4 files");
}

TEST(Core, BindFailureShowsTheBoxAndEndsTheTray) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  const auto port = taken.local_endpoint().port();
  LogCapture log;
  app::Config config;
  config.listenPort = port;
  TempDir dir;
  RunningCompanion companion({dir.write("a.pdf", "x")}, config, "", false);
  companion.waitEnded();
  EXPECT_TRUE(companion.tray.ended());
  EXPECT_EQ(companion.core.port(), 0);
  ASSERT_EQ(companion.dialogs.boxes().size(), 1u);
  EXPECT_EQ(companion.dialogs.boxes()[0].kind, "error");
  EXPECT_EQ(companion.dialogs.boxes()[0].text,
            base::cat("Quenlark Companion couldn't start: port ", port,
                      " is already in use.\n\nThis is most likely a previous copy of Quenlark "
                      "Companion that's stuck rather than fully closed - check Task Manager for "
                      "Quenlark-Companion.exe and end it, then run this again."));
  const auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines[0].starts_with(base::cat("could not bind 127.0.0.1:", port, ": ")));
  EXPECT_EQ(companion.core.store().count(), 0);  // nothing catalogued, nothing opened
  EXPECT_TRUE(companion.launcher.targets().empty());
}

// The grace is far longer than any test: the quits return only because the idle connection is
// closed at once instead of being waited for.
TEST(Core, QuitFromSeveralTasksEndsTheTrayOnce) {
  app::Config config;
  config.shutdownGrace = 24h;
  RunningCompanion companion({}, config);
  testing_http::Connection idle(companion.port());
  idle.send("GET /plix/handshake HTTP/1.1\r\nOrigin: http://localhost:1\r\n\r\n");
  ASSERT_FALSE(idle.readResponse().empty());
  std::thread a([&] { companion.core.quit(); });
  std::thread b([&] { companion.core.quit(); });
  a.join();
  b.join();
  companion.waitEnded();
  EXPECT_EQ(companion.tray.endCount(), 1);
  EXPECT_TRUE(idle.closedByPeer());
}

TEST(Core, QuitFromTheMenu) {
  LogCapture log;
  RunningCompanion companion;
  companion.tray.click(6);
  companion.waitEnded();
  EXPECT_TRUE(log.contains("quit requested from tray menu"));
}

// The picker answers only once the tray has ended: Quit does not wait for it.
TEST(Core, QuitFromTheMenuWhileAddsPickerIsOpen) {
  LogCapture log;
  RunningCompanion companion;
  std::promise<void> picking;
  companion.dialogs.beforePick([&] {
    picking.set_value();
    companion.tray.waitUntilEnded();
  });
  companion.tray.click(2);  // "Add a file..."
  picking.get_future().wait();
  companion.tray.click(6);  // "Quit"
  companion.waitEnded();
  EXPECT_TRUE(log.contains("quit requested from tray menu"));
}

// A picker still open while the companion stops answers into a core that is going away: what it
// picked is dropped, and nothing the core owned is touched after the stop.
TEST(Core, APickerAnsweringDuringTheStopReachesNothing) {
  LogCapture log;
  TempDir dir;
  auto companion = std::make_unique<RunningCompanion>();
  companion->dialogs.willPick(dir.write("late.txt", "x"));
  std::promise<void> picking;
  auto* tray = &companion->tray;
  companion->dialogs.beforePick([&] {
    picking.set_value();
    tray->waitUntilEnded();  // the user picks only once the stop has begun
  });
  companion->tray.click(2);  // "Add a file..."
  picking.get_future().wait();
  companion.reset();
  EXPECT_EQ(log.count("now serving"), 0);
}

TEST(Logging, AppendsToTheLogFileAcrossRuns) {
  TempDir dir;
  const std::string logPath = app::setupLogging(dir.path());
  ASSERT_EQ(logPath,
            platform::joinPath(platform::joinPath(dir.path(), "Quenlark"), "companion.log"));
  base::logLine("first run");
  EXPECT_EQ(app::setupLogging(dir.path()), logPath);  // a second run opens the same file
  base::logLine("second run");
  base::setLogWriter(nullptr);
  std::ifstream in(logPath);
  std::string a, b;
  std::getline(in, a);
  std::getline(in, b);
  EXPECT_TRUE(a.ends_with(" first run")) << a;
  EXPECT_TRUE(b.ends_with(" second run")) << b;
  EXPECT_EQ(a.size(), 20u + 9u);
}

TEST(Logging, FailuresLeaveTheLogOnStandardError) {
  LogCapture log;
  EXPECT_EQ(app::setupLogging(base::Error("%AppData% is not defined")), "");
  EXPECT_TRUE(
      log.contains("could not resolve a config directory for logging: %AppData% is not defined"));
  TempDir dir;
  const std::string file = dir.write("plain", "x");  // a file where the folder's parent should be
  EXPECT_EQ(app::setupLogging(file), "");
  const std::string folder = platform::joinPath(file, "Quenlark");
  bool logged = false;
  for (const auto& l : log.lines())
    logged |=
        l.starts_with(base::cat("could not create log directory ", base::quote(folder), ": "));
  EXPECT_TRUE(logged);
}

}  // namespace
