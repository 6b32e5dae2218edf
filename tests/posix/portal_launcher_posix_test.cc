// The launcher over a private bus: the OpenURI portal when there is one, else the fallback.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/quote.h"
#include "base/text.h"
#include "fake_desktop.h"
#include "log_capture.h"
#include "platform/posix/desktop_bus.h"
#include "private_bus.h"
#include "temp_dir.h"

namespace platform::posix {
namespace {

using testing_bus::FakePortal;
using testing_bus::PrivateBus;
using testing_support::LogCapture;

// Records the targets the fallback got; fails when told to.
struct RecordingFallback {
  std::vector<std::string> targets;
  bool fail = false;
  OpenFallback get() {
    return [this](std::string_view target) -> base::Status {
      targets.emplace_back(target);
      if (fail) return base::Error("xdg-open is not there");
      return {};
    };
  }
};

TEST(PortalLauncher, AddressesGoByOpenUriAndLocalFilesByDescriptor) {
  testing_support::TempDir dir;
  const std::string logFile = dir.write("companion.log", "x");
  PrivateBus bus;
  FakePortal portal(bus.address());
  RecordingFallback fallback;
  LogCapture log;
  auto launcher = makePortalLauncher(bus.address(), fallback.get());
  launcher->open("https://plix.example/open?f=a%20b");
  launcher->open(logFile);
  EXPECT_EQ(portal.opened(),
            (std::vector<std::string>{"uri https://plix.example/open?f=a%20b", "file " + logFile}));
  EXPECT_TRUE(fallback.targets.empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST(PortalLauncher, WithoutAPortalOrABusTheFallbackOpens) {
  PrivateBus bus;
  RecordingFallback fallback;
  LogCapture log;
  makePortalLauncher(bus.address(), fallback.get())->open("https://plix.example/");
  bus.stop();
  makePortalLauncher(bus.address(), fallback.get())->open("/tmp/companion.log");
  EXPECT_EQ(fallback.targets,
            (std::vector<std::string>{"https://plix.example/", "/tmp/companion.log"}));
  EXPECT_TRUE(log.lines().empty());
}

// A portal that is there but fails is not bypassed; every failure leaves the launcher's line.
TEST(PortalLauncher, FailuresAreLoggedOnce) {
  testing_support::TempDir dir;
  const std::string missing = dir.path("missing.log");
  PrivateBus bus;
  FakePortal portal(bus.address());
  RecordingFallback fallback;
  LogCapture log;
  auto launcher = makePortalLauncher(bus.address(), fallback.get());
  launcher->open(missing);
  portal.refuseOpens();
  launcher->open("https://plix.example/");
  {
    PrivateBus empty;
    fallback.fail = true;
    makePortalLauncher(empty.address(), fallback.get())->open("https://plix.example/x");
  }
  EXPECT_EQ(fallback.targets, std::vector<std::string>{"https://plix.example/x"});
  EXPECT_EQ(
      log.lines(),
      (std::vector<std::string>{
          base::cat("could not open ", base::quoteForLog(missing), ": No such file or directory"),
          "could not open \"https://plix.example/\": OpenURI: no handler may be used",
          "could not open \"https://plix.example/x\": xdg-open is not there"}));
}

}  // namespace
}  // namespace platform::posix
