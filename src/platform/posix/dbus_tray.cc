#include "platform/posix/dbus_tray.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/logger.h"
#include "base/text.h"
#include "platform/defaults.h"
#include "platform/posix/dbus_menu.h"
#include "platform/posix/icon_pixmaps.h"
#include "platform/posix/session_bus.h"
#include "platform/posix/status_notifier_item.h"
#include "platform/posix/unique_fd.h"

namespace platform::posix {
namespace {

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherMatch[] =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'";

// How long from now until sd-bus's absolute CLOCK_MONOTONIC deadline; null for none.
const timespec* untilDeadline(std::uint64_t deadlineUsec, timespec& out) {
  if (deadlineUsec == UINT64_MAX) return nullptr;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t nowUsec = static_cast<std::uint64_t>(now.tv_sec) * 1000000 +
                                static_cast<std::uint64_t>(now.tv_nsec) / 1000;
  const std::uint64_t left = deadlineUsec > nowUsec ? deadlineUsec - nowUsec : 0;
  out.tv_sec = static_cast<time_t>(left / 1000000);
  out.tv_nsec = static_cast<long>(left % 1000000 * 1000);
  return &out;
}

// Connects to the bus when its loop starts, not when it is made: the program makes its tray
// before it listens, and loading sd-bus and greeting the bus would hold up the listener. Without
// a bus the loop runs all the same, with no icon, and the companion serves files.
class DbusTray final : public Tray {
 public:
  explicit DbusTray(std::string_view busAddress)
      : busAddress_(busAddress),
        wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        menu_([this](RowId row) { clicked_ = row; }) {}

  void run(std::function<void()> onReady, std::function<void()> onExit) override {
    bool endedAlready;
    {
      std::lock_guard lock(mu_);
      onExit_ = std::move(onExit);
      loopThread_ = std::this_thread::get_id();
      endedAlready = ended_;
    }
    if (!endedAlready) connect();
    std::thread ready(std::move(onReady));
    loop();
    dropBus();
    ready.join();
  }

  void end() override {
    finish();
    wake();
    std::unique_lock lock(mu_);
    // From the handler itself the wait would never end.
    if (std::this_thread::get_id() != loopThread_) {
      handlerDone_.wait(lock, [this] { return !inHandler_; });
    }
  }

  void setIcon(std::string_view icoBytes) override {
    if (!connected_) return;  // nothing would show it: spare decoding it (and loading libpng)
    auto pixmaps = icoPixmaps(icoBytes);
    if (!pixmaps) {
      base::logLine("tray: cannot show the icon, running without one: " +
                    pixmaps.error().message());
      return;
    }
    item_.setPixmaps(std::move(pixmaps.value()));
    wake();
  }
  void setTooltip(std::string_view text) override {
    item_.setTooltip(text);
    wake();
  }
  // Rows carry no tooltips in dbusmenu.
  RowId addRow(std::string_view title, std::string_view, OnClick onClick) override {
    const RowId row = menu_.addRow(title, std::move(onClick));
    wake();
    return row;
  }
  void addSeparator() override {
    menu_.addSeparator();
    wake();
  }
  void disableRow(RowId row) override {
    menu_.disableRow(row);
    wake();
  }
  void retitleRow(RowId row, std::string_view title) override {
    menu_.retitleRow(row, title);
    wake();
  }

 private:
  // Other threads hand work to the loop by bumping the counter the loop polls.
  void wake() {
    const std::uint64_t one = 1;
    if (wakeFd_) (void)!write(wakeFd_.get(), &one, sizeof one);
  }

  // Marks the loop as ended and runs the exit callback, the first time only.
  void finish() {
    std::function<void()> onExit;
    {
      std::lock_guard lock(mu_);
      if (ended_) return;
      ended_ = true;
      onExit = std::move(onExit_);
    }
    if (onExit) onExit();
  }

  bool ended() {
    std::lock_guard lock(mu_);
    return ended_;
  }

  void connect() {
    auto bus = openSessionBus(busAddress_);
    if (!bus) {
      // A machine without a desktop session: the companion serves files all the same.
      base::logLine("tray: no session bus, so no icon; running without one (" +
                    bus.error().message() + ")");
      return;
    }
    bus_ = std::move(bus.value());
    connected_ = true;
    putOnBus();
  }

  // The objects, the item's name and the watch on the watcher, then the registration. Without
  // them there is no icon: the loop carries on without the bus.
  void putOnBus() {
    const std::string name = base::cat("org.kde.StatusNotifierItem-", getpid(), "-1");
    base::Status put = item_.exportOn(bus_.get(), itemSlot_);
    if (put.ok()) put = menu_.exportOn(bus_.get(), menuSlot_);
    int r = 0;
    if (put.ok() && (r = sd_bus_request_name(bus_.get(), name.c_str(), 0)) < 0) {
      put = busError(r, base::cat("cannot own the name ", name));
    }
    sd_bus_slot* watch = nullptr;
    if (put.ok() &&
        (r = sd_bus_add_match(bus_.get(), &watch, kWatcherMatch, onWatcherOwner, this)) < 0) {
      put = busError(r, "cannot follow the status notifier watcher");
    }
    watchSlot_.reset(watch);
    if (!put.ok()) {
      base::logLine("tray: running without an icon: " + put.error().message());
      dropBus();
      return;
    }
    itemName_ = name;
    registerItem();
  }

  void registerItem() {
    const int r = sd_bus_call_method_async(
        bus_.get(), nullptr, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
        "RegisterStatusNotifierItem", onRegistered, this, "s", itemName_.c_str());
    if (r < 0)
      base::logLine("tray: cannot reach the status notifier watcher: " +
                    busError(r, "call").message());
  }

  static int onRegistered(sd_bus_message* reply, void* self, sd_bus_error*) {
    auto* tray = static_cast<DbusTray*>(self);
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    if (error == nullptr) {
      tray->watcherMissingTold_ = false;
      base::logLine("tray: icon registered with the status notifier watcher");
    } else if (!std::exchange(tray->watcherMissingTold_, true)) {
      // The desktop has no panel that shows items (yet): the icon comes when one starts.
      base::logLine(base::cat("tray: no status notifier watcher answers yet (", error->name,
                              "); the icon appears when a panel that shows one starts"));
    }
    return 0;
  }

  // A watcher that appears, or comes back after a restart, knows no items.
  static int onWatcherOwner(sd_bus_message* signal, void* self, sd_bus_error*) {
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (sd_bus_message_read(signal, "sss", &name, &before, &after) < 0) return 0;
    if (after != nullptr && after[0] != '\0') static_cast<DbusTray*>(self)->registerItem();
    return 0;
  }

  void loop() {
    while (!ended()) {
      if (bus_) {
        item_.sendChanges(bus_.get());
        menu_.sendChanges(bus_.get());
        processBus();
      }
      if (!ended()) waitForWork();
    }
  }

  // Everything the bus has for us, a click being run as soon as its message is taken.
  void processBus() {
    int r;
    while (bus_ && (r = sd_bus_process(bus_.get(), nullptr)) != 0) {
      if (r < 0) {
        base::logLine("tray: the session bus has gone, running without an icon: " +
                      busError(r, "the connection").message());
        dropBus();
        return;
      }
      runClick();
    }
  }

  void waitForWork() {
    pollfd fds[2] = {{wakeFd_.get(), POLLIN, 0}, {-1, 0, 0}};
    timespec wait{};
    const timespec* timeout = nullptr;
    if (bus_) {
      fds[1] = {sd_bus_get_fd(bus_.get()), static_cast<short>(sd_bus_get_events(bus_.get())), 0};
      std::uint64_t deadline = UINT64_MAX;
      if (sd_bus_get_timeout(bus_.get(), &deadline) >= 0) timeout = untilDeadline(deadline, wait);
    }
    if (ppoll(fds, bus_ ? 2 : 1, timeout, nullptr) < 0 && errno != EINTR) return;
    std::uint64_t count;
    (void)!read(wakeFd_.get(), &count, sizeof count);
  }

  // The one place that calls a row's handler; end() waits while it runs.
  void runClick() {
    const std::optional<RowId> row = std::exchange(clicked_, std::nullopt);
    if (!row) return;
    const OnClick onClick = menu_.handlerOf(*row);
    if (!onClick) return;
    {
      std::lock_guard lock(mu_);
      if (ended_) return;
      inHandler_ = true;
    }
    onClick();
    std::lock_guard lock(mu_);
    inHandler_ = false;
    handlerDone_.notify_all();
  }

  // The name goes with the connection, and the panel's icon with the name.
  void dropBus() {
    itemSlot_.reset();
    menuSlot_.reset();
    watchSlot_.reset();
    bus_.reset();
  }

  const std::string busAddress_;
  // Set by run() before the ready callback's thread starts, never after: the callback reads it.
  bool connected_ = false;

  // The loop's thread only, once run() has started.
  Bus bus_;
  BusSlot itemSlot_, menuSlot_, watchSlot_;
  std::string itemName_;
  bool watcherMissingTold_ = false;
  std::optional<RowId> clicked_;  // a row a host reported clicked, not run yet

  const UniqueFd wakeFd_;
  StatusNotifierItem item_;
  DbusMenu menu_;

  std::mutex mu_;
  std::condition_variable handlerDone_;
  bool ended_ = false;
  bool inHandler_ = false;  // a row's handler runs on the loop's thread
  std::function<void()> onExit_;
  std::thread::id loopThread_;
};

}  // namespace

std::unique_ptr<Tray> makeSessionTray(std::string_view busAddress) {
  return std::make_unique<DbusTray>(busAddress);
}

}  // namespace platform::posix

namespace platform {

std::unique_ptr<Tray> makeTray() {
  return posix::makeSessionTray();
}

}  // namespace platform
