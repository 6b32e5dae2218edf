// Many starts at once, as a file manager makes them when the user opens several files with the
// companion: real processes (copies of this test binary, each running the program's start in
// the disabled test below) race for one data folder and one port. Whichever wins, one companion
// ends up listening with every file, and the desktop's registration names the installed copy.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core.h"
#include "app/start_sequence.h"
#include "app/startup.h"
#include "base/logger.h"
#include "base/text.h"
#include "child_process.h"
#include "fakes.h"
#include "http_client.h"
#include "platform/paths.h"
#include "registered_program.h"
#include "temp_dir.h"

namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

// Set for the started copies only: the port they serve on, and where the winner reports.
constexpr const char* portVariable = "QUENLARK_TEST_RACE_PORT";
constexpr const char* inboxVariable = "QUENLARK_TEST_RACE_INBOX";

// Boxes go to the log, where the test reads them.
class LoggedDialogs final : public platform::Dialogs {
 public:
  void info(std::string_view, std::string_view text) override {
    base::logLine(base::cat("box: ", text));
  }
  void error(std::string_view, std::string_view text) override {
    base::logLine(base::cat("error box: ", text));
  }
  base::Result<std::string> pickFile(std::string_view, std::string_view,
                                     std::string_view) override {
    return platform::pickCancelled();
  }
};

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::uint16_t freePort() {
  testing_http::Inbox probe;
  return probe.port();
}

enum class From { Installed, Downloads, Mixed };

struct Trial {
  int starts;
  From from;
  bool withFiles;
};

std::string describe(const Trial& t) {
  const char* from = t.from == From::Installed   ? "installed copy"
                     : t.from == From::Downloads ? "Downloads copy"
                                                 : "mixed";
  return base::cat(t.starts, " starts, ", from, t.withFiles ? ", one file each" : ", no file");
}

void runTrial(const Trial& trial) {
  SCOPED_TRACE(describe(trial));
  TempDir dir;
  auto self = platform::executablePath();
  ASSERT_TRUE(self.ok()) << self.error().message();
  const std::string data = dir.path("data");
  const std::string canonical =
      platform::joinPath(platform::joinPath(data, app::kAppFolderName),
                         base::cat(app::installedProgramName, platform::executableSuffix()));
  const std::string downloaded =
      platform::joinPath(dir.path("Downloads"), platform::lastElement(*self));
  fs::create_directories(TempDir::utf8Path(dir.path("Downloads")));
  fs::create_directories(TempDir::utf8Path(dir.path("run")));
  fs::permissions(TempDir::utf8Path(dir.path("run")), fs::perms::owner_all);
  fs::copy_file(TempDir::utf8Path(*self), TempDir::utf8Path(downloaded));
  if (trial.from != From::Downloads) {
    fs::create_directories(TempDir::utf8Path(platform::joinPath(data, app::kAppFolderName)));
    fs::copy_file(TempDir::utf8Path(*self), TempDir::utf8Path(canonical));
  }

  const std::uint16_t port = freePort();
  testing_http::Inbox inbox;
  const testing_spawn::Environment env = {
      {"XDG_DATA_HOME", data},
      {"AppData", data},
      {"HOME", data},
      {"XDG_RUNTIME_DIR", dir.path("run")},
      {portVariable, base::cat(port)},
      {inboxVariable, base::cat(inbox.port())},
      // Through the environment, so that the arguments are the files alone, as a file manager
      // gives them, and the installed copy started with them runs the same test.
      {"GTEST_FILTER", "StartRace.DISABLED_OneStart"},
      {"GTEST_ALSO_RUN_DISABLED_TESTS", "1"},
  };

  std::vector<std::string> files;
  std::vector<testing_spawn::Finished> finished(static_cast<std::size_t>(trial.starts));
  std::mutex mu;
  std::condition_variable ended;
  int endedCount = 0;
  std::vector<std::thread> starts;
  for (int i = 0; i < trial.starts; ++i) {
    std::vector<std::string> args;
    if (trial.withFiles) {
      files.push_back(dir.write(base::cat("file ", i, ".md"), base::cat("# file ", i, "\n")));
      args.push_back(files.back());
    }
    const bool fromInstalled =
        trial.from == From::Installed || (trial.from == From::Mixed && i % 2 == 0);
    starts.emplace_back([&, i, args, program = fromInstalled ? canonical : downloaded] {
      auto result = testing_spawn::runReading(program, args, env);
      std::lock_guard lock(mu);
      finished[static_cast<std::size_t>(i)] = std::move(result);
      ++endedCount;
      ended.notify_all();
    });
  }

  // The companion reports once it listens with its own files and has registered itself; every
  // other start ends once it has handed its file over. Only the start whose output the
  // companion holds stays.
  const std::string ready = inbox.next(std::chrono::minutes(2));
  {
    std::unique_lock lock(mu);
    ended.wait_for(lock, std::chrono::minutes(2), [&] { return endedCount >= trial.starts - 1; });
  }
  EXPECT_EQ(ready, "ready");

  const auto handshake = testing_http::parse(testing_http::exchange(
      port,
      testing_http::request({.target = "/plix/handshake", .origin = "http://localhost:3000"})));
  EXPECT_EQ(handshake.status, 200);
  for (const std::string& f : files) {
    EXPECT_NE(handshake.body.find(base::cat('"', platform::lastElement(f), '"')), std::string::npos)
        << platform::lastElement(f) << " is not served: " << handshake.body;
  }
  EXPECT_EQ(testing_support::registeredProgram(data), canonical);

  const auto stopped = testing_http::parse(testing_http::exchange(
      port,
      testing_http::request(
          {.method = "POST", .target = "/plix/shutdown", .origin = "http://localhost:3000"})));
  EXPECT_EQ(stopped.status, 204);
  for (auto& t : starts) t.join();

  std::string output;
  for (const auto& f : finished) {
    EXPECT_EQ(f.status, 0) << f.output;
    output += f.output;
  }
  EXPECT_EQ(count(output, base::cat("listening on http://127.0.0.1:", port)), 1u) << output;
  EXPECT_EQ(count(output, "could not bind"), 0u) << output;
  EXPECT_EQ(count(output, "error box:"), 0u) << output;
  EXPECT_EQ(count(output, trial.withFiles ? "handed the requested file(s) off to it"
                                          : "not starting a second one"),
            static_cast<std::size_t>(trial.starts - 1))
      << output;
  EXPECT_LE(count(output, "installed to "), 1u) << output;
  if (trial.from == From::Downloads) {
    EXPECT_EQ(count(output, "installed to "), 1u) << output;
  }
}

TEST(StartRace, ManyStartsAtOnceEndWithOneCompanionServingEveryFile) {
  if (!testing_spawn::environmentValue(portVariable).empty()) GTEST_SKIP() << "a started copy";
  for (const int starts : {2, 4, 6}) {
    for (const From from : {From::Installed, From::Downloads, From::Mixed}) {
      for (const bool withFiles : {false, true}) runTrial({starts, from, withFiles});
    }
  }
}

// One start of the program, as main makes it, with the tray, boxes and browser faked; runs only
// in the copies the test above starts.
TEST(StartRace, DISABLED_OneStart) {
  const std::string port = testing_spawn::environmentValue(portVariable);
  if (port.empty())
    GTEST_SKIP() << "started by ManyStartsAtOnceEndWithOneCompanionServingEveryFile";
  const auto inbox =
      static_cast<std::uint16_t>(std::stoi(testing_spawn::environmentValue(inboxVariable)));
  const std::string logPath = app::setupLogging(platform::appDataDir());
  const std::vector<std::string> paths = testing_spawn::ownArguments();

  LoggedDialogs dialogs;
  app::StartOptions options;
  options.peer.port = static_cast<std::uint16_t>(std::stoi(port));
  app::Start start = app::beginStart(paths, dialogs, options);
  if (!start.runHere) return;

  testing_fakes::FakeTray tray;
  testing_fakes::FakeLauncher launcher;
  std::promise<void> registered;
  app::Config config;
  config.listenPort = options.peer.port;
  config.registerFileAssociation = [&] {
    app::registerAsOpener();
    registered.set_value();
  };
  app::Core core(config, tray, dialogs, launcher);
  tray.run(
      [&] {
        core.onTrayReady(paths, logPath, std::move(start.lock));
        registered.get_future().wait();
        testing_http::report(inbox, "ready");
      },
      [] {});
  core.stop();
}

}  // namespace
