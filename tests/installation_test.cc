// A package-managed copy runs where the package put it: it neither installs itself in the
// per-user folder nor writes the per-user desktop entry. A self-managed copy still does both.
#include "app/installation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>

#include "app/start_sequence.h"
#include "companion_fixture.h"
#include "log_capture.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

using app::Installation;
using testing_support::LogCapture;
using testing_support::RunningCompanion;
using testing_support::TempDir;

const std::string packagedLine =
    "installed by a package: its desktop entry offers this program under Open with";

// The real file-system calls in a temporary data folder, for a program running from a download
// folder; starts are recorded, not made.
class DownloadedProgram final : public app::RealInstallSystem {
 public:
  explicit DownloadedProgram(const TempDir& dir)
      : data_(dir.path("data")), exe_(dir.write("quenlark-companion", "the program")) {}
  base::Result<std::string> appDataDir() override { return data_; }
  base::Result<std::string> executablePath() override { return exe_; }
  base::Status startProcess(std::string_view program, const std::vector<std::string>&) override {
    started.emplace_back(program);
    return {};
  }
  std::vector<std::string> started;

 private:
  std::string data_, exe_;
};

// A loopback port nothing listens on: no companion runs for the start to hand off to.
std::uint16_t closedPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

TEST(Installation, OnlyASelfManagedCopyInstallsItself) {
  struct Case {
    Installation installation;
    bool installs;
  };
  for (const Case c :
       {Case{Installation::SelfManaged, true}, Case{Installation::PackageManaged, false}}) {
    SCOPED_TRACE(c.installs ? "self-managed" : "package-managed");
    TempDir dir;
    DownloadedProgram program(dir);
    auto canonical = app::canonicalInstallPath(program);
    ASSERT_TRUE(canonical.ok()) << canonical.error().message();
    std::filesystem::remove_all(TempDir::utf8Path(dir.path("data")));
    // As in a copy another start has just started: it takes no start lock, so nothing waits for
    // the copy it starts in turn to listen.
    platform::setEnvironmentValue(app::relaunchedVariable, "1");
    testing_fakes::FakeDialogs dialogs;
    const app::Start start = app::beginStart(
        {"/tmp/a.pdf"}, dialogs, {{"127.0.0.1", closedPort()}, &program, c.installation});

    EXPECT_EQ(start.runHere, !c.installs);
    EXPECT_EQ(std::filesystem::exists(TempDir::utf8Path(*canonical)), c.installs);
    EXPECT_EQ(program.started,
              c.installs ? std::vector<std::string>{*canonical} : std::vector<std::string>{});
    EXPECT_TRUE(dialogs.boxes().empty());
    EXPECT_EQ(platform::environmentValue(app::relaunchedVariable), "");
  }
}

TEST(Installation, OnlyASelfManagedCopyWritesTheUsersDesktopEntry) {
  struct Case {
    Installation installation;
    int registrations;
  };
  for (const Case c : {Case{Installation::SelfManaged, 1}, Case{Installation::PackageManaged, 0}}) {
    SCOPED_TRACE(c.registrations == 1 ? "self-managed" : "package-managed");
    LogCapture log;
    std::atomic<int> registrations = 0;
    {
      app::Config config;
      config.installation = c.installation;
      config.registerFileAssociation = [&] { ++registrations; };
      RunningCompanion companion({}, config);
    }  // the core waits for its set-up tasks as it ends
    EXPECT_EQ(registrations.load(), c.registrations);
    EXPECT_EQ(log.contains(packagedLine), c.registrations == 0);
  }
}

}  // namespace
