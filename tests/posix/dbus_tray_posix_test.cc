// The Linux tray on a private session bus, seen the way a panel sees it: registration with a
// watcher of the test's own, the menu through com.canonical.dbusmenu and the icon's properties.
#include "platform/posix/dbus_tray.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/icon.h"
#include "app/tool_pages.h"
#include "app/tray_menu.h"
#include "base/text.h"
#include "fake_watcher.h"
#include "fakes.h"
#include "log_capture.h"
#include "platform/posix/dbus_menu.h"
#include "platform/posix/session_bus.h"
#include "private_bus.h"
#include "temp_dir.h"

namespace {

using platform::posix::Bus;
using platform::posix::BusMessage;
using testing_bus::FakeWatcher;
using testing_bus::PrivateBus;
using testing_support::LogCapture;

// The tray runs inside the test process, so its bus name carries this process's id. The suffix
// stays 1 from test to test, and the names don't clash because each test has a private bus.
const std::string kItemName = base::cat("org.kde.StatusNotifierItem-", getpid(), "-1");
constexpr char kMenu[] = "com.canonical.dbusmenu";
constexpr char kItem[] = "org.kde.StatusNotifierItem";
// The rows' ids on the bus: the root is 0, the status row 1, separators counted.
constexpr int kStatus = 1, kAdd = 3, kBrowser = 4, kLog = 5, kQuit = 7;
constexpr char kNoWatcher[] = "tray: no status notifier watcher answers yet";

// "label", "label (disabled)" or "---" for an item's properties.
std::string describeItem(sd_bus_message* m) {
  // Expects the message to stand at a property dictionary and leaves it just behind, so the caller
  // can read on. A property that is not sent keeps its default here: no label, no type, enabled.
  std::string label, type;
  bool enabled = true;
  sd_bus_message_enter_container(m, 'a', "{sv}");
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    sd_bus_message_read(m, "s", &key);
    const std::string_view k(key);
    const char* text = nullptr;
    int flag = 1;
    if ((k == "label" || k == "type") && sd_bus_message_read(m, "v", "s", &text) > 0) {
      (k == "label" ? label : type) = text;
    } else if (k == "enabled" && sd_bus_message_read(m, "v", "b", &flag) > 0) {
      enabled = flag != 0;
    } else {
      // An unknown property still has to be stepped over: sd-bus refuses to leave a container with
      // unread content, and the walk through the remaining entries would go wrong.
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  if (type == "separator") return "---";
  return enabled ? label : label + " (disabled)";
}

// A client of the test's own that asks the item what a panel asks it.
class Panel {
 public:
  explicit Panel(const std::string& address) {
    auto bus = platform::posix::openSessionBus(address);
    if (bus) bus_ = std::move(bus.value());
  }

  // The root's children, top to bottom.
  std::vector<std::string> layout() {
    sd_bus_message* raw = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::vector<std::string> rows;
    // Asks from the root (0) to any depth (-1). The last 0 is the length of the property name
    // list; an empty list asks for every property.
    const int r = sd_bus_call_method(bus_.get(), kItemName.c_str(), "/MenuBar", kMenu, "GetLayout",
                                     &error, &raw, "iias", 0, -1, 0);
    sd_bus_error_free(&error);
    if (r < 0) return {"GetLayout failed"};
    // Takes over the reply, which is released when the function returns. The rows are copied into
    // strings, so they outlive it.
    BusMessage reply(raw);
    std::uint32_t revision = 0;
    sd_bus_message_read(raw, "u", &revision);
    sd_bus_message_enter_container(raw, 'r', "ia{sv}av");
    int id = -1;
    sd_bus_message_read(raw, "i", &id);
    sd_bus_message_skip(raw, "a{sv}");
    sd_bus_message_enter_container(raw, 'a', "v");
    // Entering gives 0 at the end of the array and a negative number on an error; both end the
    // loop.
    while (sd_bus_message_enter_container(raw, 'v', "(ia{sv}av)") > 0) {
      sd_bus_message_enter_container(raw, 'r', "ia{sv}av");
      sd_bus_message_read(raw, "i", &id);
      rows.push_back(base::cat(id, " ", describeItem(raw)));
      // Skips the row's own children, so a submenu would not show up in the result.
      sd_bus_message_skip(raw, "av");
      // Two levels were entered for each row, the variant and the structure inside it, so two have
      // to be left before the next row can be read.
      sd_bus_message_exit_container(raw);
      sd_bus_message_exit_container(raw);
    }
    return rows;
  }

  // A click on the item `id`; false when the call failed.
  bool click(int id) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The payload is an empty string and the timestamp 0. No reply object is wanted, but the call
    // still waits for the answer.
    const int r = sd_bus_call_method(bus_.get(), kItemName.c_str(), "/MenuBar", kMenu, "Event",
                                     &error, nullptr, "isvu", id, "clicked", "s", "", 0u);
    sd_bus_error_free(&error);
    // True means the tray answered, not that an action ran: a click on a disabled row is answered
    // too.
    return r >= 0;
  }

  std::string tooltipTitle() {
    sd_bus_message* raw = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // sd-bus has already entered the property's variant when this returns, so reading starts at
    // the structure itself.
    const int r = sd_bus_get_property(bus_.get(), kItemName.c_str(), "/StatusNotifierItem", kItem,
                                      "ToolTip", &error, &raw, "(sa(iiay)ss)");
    sd_bus_error_free(&error);
    if (r < 0) return "ToolTip failed";
    BusMessage reply(raw);
    const char *icon = nullptr, *title = nullptr, *text = nullptr;
    sd_bus_message_enter_container(raw, 'r', "sa(iiay)ss");
    sd_bus_message_read(raw, "s", &icon);
    sd_bus_message_skip(raw, "a(iiay)");
    sd_bus_message_read(raw, "ss", &title, &text);
    // The title stays null if the reply could not be read as expected, and a string must not be
    // built from null.
    return title == nullptr ? "" : title;
  }

  // "WxH" for each pixmap whose bytes are four a pixel, else "WxH: N bytes".
  std::vector<std::string> iconSizes() {
    sd_bus_message* raw = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_get_property(bus_.get(), kItemName.c_str(), "/StatusNotifierItem", kItem,
                                      "IconPixmap", &error, &raw, "a(iiay)");
    sd_bus_error_free(&error);
    if (r < 0) return {"IconPixmap failed"};
    BusMessage reply(raw);
    std::vector<std::string> sizes;
    sd_bus_message_enter_container(raw, 'a', "(iiay)");
    while (sd_bus_message_enter_container(raw, 'r', "iiay") > 0) {
      int w = 0, h = 0;
      const void* bytes = nullptr;
      std::size_t size = 0;
      sd_bus_message_read(raw, "ii", &w, &h);
      sd_bus_message_read_array(raw, 'y', &bytes, &size);
      // A 16x16 pixmap must hold 16 * 16 * 4 = 1024 bytes. With another size the text gains the
      // byte count, so a failed comparison shows what arrived.
      sizes.push_back(size == static_cast<std::size_t>(w * h * 4)
                          ? base::cat(w, "x", h)
                          : base::cat(w, "x", h, ": ", size));
      sd_bus_message_exit_container(raw);
    }
    return sizes;
  }

  std::string property(const char* name) {
    char* value = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_get_property_string(bus_.get(), kItemName.c_str(), "/StatusNotifierItem",
                                             kItem, name, &error, &value);
    sd_bus_error_free(&error);
    // Copies the text before the buffer that sd-bus allocated is freed. On failure value is still
    // null, which free accepts.
    std::string out = r < 0 ? "failed" : value;
    free(value);
    return out;
  }

 private:
  Bus bus_;
};

// The tray's loop on a thread of its own, on the bus at `address`; ended when the object goes.
class TrayLoop {
 public:
  // Returns once the loop has reported that it is ready, so a test can use the tray straight away.
  // The tray has to report this without a bus as well, or the headless test would hang here. The
  // future is taken before the promise moves into the thread.
  explicit TrayLoop(const std::string& address) : tray(platform::posix::makeSessionTray(address)) {
    std::promise<void> ready;
    auto isReady = ready.get_future();
    loop_ = std::thread([this, ready = std::move(ready)]() mutable {
      tray->run([&ready] { ready.set_value(); }, [] {});
    });
    isReady.wait();
  }
  ~TrayLoop() { stop(); }
  // May be called more than once: tests stop the loop early and the destructor stops it again. The
  // loop is told to end before the join, which would otherwise wait forever.
  void stop() {
    tray->end();
    if (loop_.joinable()) loop_.join();
  }

  std::unique_ptr<platform::Tray> tray;

 private:
  std::thread loop_;
};

// The real menu on the real tray, a panel and a watcher on a bus of their own. The actions
// only record what they were asked.
class MenuOnDbusTray {
 public:
  explicit MenuOnDbusTray(const std::string& logPath = "/logs/companion.log") {
    // The menu is filled from the test's thread while the tray's loop already runs on its own.
    menu.setUp(false, logPath, nullptr);
    menu.startHandlers({
        [this](std::string_view path) { record(base::cat("add ", path)); },
        [this](std::string_view target) { record(base::cat("open ", target)); },
        [this] { record("quit"); },
    });
  }
  // The menu is the last member and so the first to be destroyed. Stopping the loop beforehand
  // means no click can still be on its way into it.
  ~MenuOnDbusTray() { loop.stop(); }

  std::vector<std::string> actions() {
    std::lock_guard lock(mu_);
    return actions_;
  }
  std::vector<std::string> waitActions(std::size_t n) {
    std::unique_lock lock(mu_);
    // The time limit turns a missing action into a failed comparison in the test instead of a
    // hang.
    recorded_.wait_for(lock, std::chrono::seconds(10), [&] { return actions_.size() >= n; });
    return actions_;
  }

  // Declared first because the members below connect to its address while they are built; being
  // destroyed in reverse order, they also go before the bus does.
  PrivateBus bus;
  FakeWatcher watcher{bus.address()};
  Panel panel{bus.address()};
  TrayLoop loop{bus.address()};
  testing_fakes::FakeDialogs dialogs;

 private:
  void record(std::string action) {
    std::lock_guard lock(mu_);
    actions_.push_back(std::move(action));
    recorded_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable recorded_;
  std::vector<std::string> actions_;

 public:
  // Last, so that its tasks are joined before what they record into goes.
  app::TrayMenu menu{*loop.tray, dialogs};
};

TEST(DbusTray, RegistersWithAWatcherThereAlreadyOneThatStartsLaterAndOneRestarted) {
  const struct {
    const char* name;
    bool late;
    int restarts;
  } cases[] = {{"there already", false, 0}, {"starts later", true, 0}, {"restarted", false, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    PrivateBus bus;
    auto watcher = c.late ? nullptr : std::make_unique<FakeWatcher>(bus.address());
    TrayLoop loop(bus.address());
    if (c.late) {
      // The watcher may start once the tray has logged that it found none. Starting it sooner
      // could let the tray find it at first look, and the case would test the same as "there
      // already".
      EXPECT_TRUE(log.waitUntil([&](const std::vector<std::string>& lines) {
        for (const auto& l : lines) {
          if (l.starts_with(kNoWatcher)) return true;
        }
        return false;
      }));
      watcher = std::make_unique<FakeWatcher>(bus.address());
    }
    ASSERT_TRUE(watcher->ok());
    EXPECT_EQ(watcher->waitRegistered(1), std::vector<std::string>{kItemName});
    for (int i = 0; i < c.restarts; ++i) {
      // The old watcher must be gone before the new one is built. A plain assignment would build
      // the new one first, with both on the bus at once.
      watcher.reset();
      watcher = std::make_unique<FakeWatcher>(bus.address());
      EXPECT_EQ(watcher->waitRegistered(1), std::vector<std::string>{kItemName});
    }
    // The two restarts must not add this line: it is expected just where no watcher was there at
    // the start.
    EXPECT_EQ(log.count(kNoWatcher), c.late ? 1 : 0);
  }
}

TEST(DbusTray, MenuShowsTheSevenRowsWithTheirStatesAndTheStatusRowFollowsAdds) {
  const struct {
    const char* logPath;
    const char* logRow;
  } cases[] = {{"/logs/companion.log", "5 View log"}, {"", "5 View log (disabled)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logPath);
    MenuOnDbusTray m(c.logPath);
    std::vector<std::string> rows = {"1 Not serving any files yet (disabled)",
                                     "2 ---",
                                     "3 Add a file...",
                                     "4 Open PLIX in your browser",
                                     c.logRow,
                                     "6 ---",
                                     "7 Quit"};
    EXPECT_TRUE(m.watcher.waitSignal("LayoutUpdated"));
    EXPECT_EQ(m.panel.layout(), rows);
    // One and two files cover the singular and the plural wording of the status.
    for (std::int64_t count : {1, 2}) {
      m.menu.updateStatus([count] { return count; });
      const std::string title = app::statusText(count);
      // A new count is announced as a property change of item 1, and waiting for that signal keeps
      // the next layout call from reading the old title.
      EXPECT_TRUE(m.watcher.waitSignal(base::cat("ItemsPropertiesUpdated 1=", title)));
      rows[0] = base::cat("1 ", title, " (disabled)");
      EXPECT_EQ(m.panel.layout(), rows);
    }
  }
}

// Covers a click that acts, a click on a disabled row, which is answered but runs nothing, and a
// click after the end, which fails as a call.
TEST(DbusTray, AClickOnEachRowRunsItsActionButNotOnADisabledRowNorAfterTheEnd) {
  const struct {
    const char* name;
    std::string logPath;
    int id;
    bool ended;
    std::vector<std::string> actions;
  } cases[] = {
      {"add", "/logs/companion.log", kAdd, false, {"add /files/picked.pdf"}},
      {"browser", "/logs/companion.log", kBrowser, false, {"open " + app::openTargetURL("")}},
      {"log", "/logs/companion.log", kLog, false, {"open /logs/companion.log"}},
      {"quit", "/logs/companion.log", kQuit, false, {"quit"}},
      {"the status row", "/logs/companion.log", kStatus, false, {}},
      {"log without one", "", kLog, false, {}},
      {"add after the end", "/logs/companion.log", kAdd, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MenuOnDbusTray m(c.logPath);
    // Set for every case, so an add that ran by mistake would leave "add /files/picked.pdf" in the
    // list instead of passing for a cancelled picker.
    m.dialogs.willPick("/files/picked.pdf");
    if (c.ended) m.loop.stop();
    // After the end the item has left the bus: nobody answers.
    EXPECT_EQ(m.panel.click(c.id), !c.ended);
    if (!c.actions.empty()) {
      EXPECT_EQ(m.waitActions(c.actions.size()), c.actions);
    } else {
      // The loop takes one message at a time: once the next call is answered, the click has
      // been dealt with.
      m.panel.layout();
      // A click may have handed work to the menu's own worker, so that has to finish too before an
      // empty list proves anything.
      m.menu.waitIdle();
      EXPECT_EQ(m.actions(), std::vector<std::string>{});
    }
  }
}

TEST(DbusTray, ShowsTheTooltipAndTheIconAtEachSizeOfItsFile) {
  MenuOnDbusTray m;
  EXPECT_TRUE(m.watcher.waitSignal("NewToolTip"));
  EXPECT_TRUE(m.watcher.waitSignal("NewIcon"));
  EXPECT_EQ(m.panel.tooltipTitle(), app::tooltipText());
  // Compares sizes and order, and through iconSizes the amount of pixel data as well: a short
  // pixmap would read "16x16: N" and fail.
  EXPECT_EQ(m.panel.iconSizes(), (std::vector<std::string>{"16x16", "24x24", "32x32", "48x48",
                                                           "64x64", "128x128", "256x256"}));
  EXPECT_EQ(m.panel.property("Title"), "Quenlark Companion");
  EXPECT_EQ(m.panel.property("Status"), "Active");
  EXPECT_EQ(m.panel.property("Category"), "ApplicationStatus");
}

TEST(DbusTray, UnderscoresInTitlesAreShownAsThemselves) {
  const struct {
    const char* title;
    const char* label;
  } cases[] = {{"plain", "plain"}, {"my_file.pdf", "my__file.pdf"}, {"__a_", "____a__"}};
  // In a dbusmenu label a single underscore marks the access key and a double one shows an
  // underscore, so each is doubled: the three in "__a_" become six.
  for (const auto& c : cases) EXPECT_EQ(platform::posix::menuLabel(c.title), c.label);

  PrivateBus bus;
  Panel panel(bus.address());
  TrayLoop loop(bus.address());
  const auto row = loop.tray->addRow("Serving a_b.pdf", "", nullptr);
  EXPECT_EQ(panel.layout(), std::vector<std::string>{"1 Serving a__b.pdf"});
  loop.tray->retitleRow(row, "Serving x_y_z.txt");
  // Asks with no wait for a signal, so the new title must be in place for the first call made
  // after retitleRow returns.
  EXPECT_EQ(panel.layout(), std::vector<std::string>{"1 Serving x__y__z.txt"});
}

TEST(DbusTray, AHandlerThatEndsTheTrayEndsItsLoop) {
  PrivateBus bus;
  Panel panel(bus.address());
  TrayLoop loop(bus.address());
  std::promise<void> ran;
  // The handler runs on the loop's own thread, so end() must not wait for the loop to finish: it
  // would be waiting for itself.
  loop.tray->addRow("End", "", [&] {
    loop.tray->end();
    ran.set_value();
  });
  // The click is still answered although its handler ends the tray.
  EXPECT_TRUE(panel.click(1));
  ran.get_future().wait();
  loop.stop();
  // The loop has been joined by now, so the item has left the bus and the same click finds nobody.
  EXPECT_FALSE(panel.click(1));
}

TEST(DbusTray, WithoutASessionBusRunsHeadlessAndSaysSoOnce) {
  LogCapture log;
  testing_support::TempDir dir;
  {
    TrayLoop loop("unix:path=" + dir.path("no-bus"));
    // Calls on a tray without a bus are accepted quietly: neither this one nor the row below may
    // add a line to the log.
    loop.tray->setIcon(app::iconBytes());
    loop.tray->addRow("Quit", "", nullptr);
  }
  // Read after the block has ended and the loop was joined, so nothing can be logged later and
  // escape the count.
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("tray: no session bus, so no icon; running without one"))
      << lines[0];
}

}  // namespace
