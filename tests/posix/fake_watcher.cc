/*
 * Plays the tray's watcher on a session bus: it takes the watcher's name, accepts item
 * registrations and listens to the signals of items and their menus. A thread of its own runs the
 * connection, and its callbacks turn each event into a string that record() stores under mu_
 * before waking the waiters. The wait methods look at the whole history, so an event that came
 * before the wait counts too.
 */
#include "fake_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

#include "base/text.h"

namespace testing_bus {
namespace {

constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
// Long enough for a loaded machine; only a failing test waits this long.
constexpr auto kLongWait = std::chrono::seconds(10);

// "id=label" for each item whose properties an ItemsPropertiesUpdated carries.
std::string updatedItems(sd_bus_message* m) {
  // Each label adds a space and a pair, so items 3 and 4 may give " 3=Pause 4=Quit"; an item
  // without a label adds nothing. A message of another shape gives an empty string.
  std::string out;
  if (sd_bus_message_enter_container(m, 'a', "(ia{sv})") <= 0) return out;
  while (sd_bus_message_enter_container(m, 'r', "ia{sv}") > 0) {
    int id = 0;
    sd_bus_message_read(m, "i", &id);
    sd_bus_message_enter_container(m, 'a', "{sv}");
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      sd_bus_message_read(m, "s", &key);
      const char* label = nullptr;
      // A value that is not taken as a label must be skipped, or the entry could not be left.
      if (std::string_view(key) == "label" && sd_bus_message_read(m, "v", "s", &label) > 0) {
        base::append(out, ' ', id, '=', label);
      } else {
        sd_bus_message_skip(m, "v");
      }
      sd_bus_message_exit_container(m);
    }
    // Leaves the property array, then the item's struct, so that the loop can enter the next item.
    sd_bus_message_exit_container(m);
    sd_bus_message_exit_container(m);
  }
  return out;
}

}  // namespace

// sd-bus keeps a pointer to this table, so it has to outlive the registration. The flag lets a
// caller register without a check of its privileges.
const sd_bus_vtable FakeWatcher::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", onRegister, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

FakeWatcher::FakeWatcher(const std::string& address) {
  auto bus = platform::posix::openSessionBus(address);
  if (!bus) return;
  bus_ = std::move(bus.value());
  sd_bus_slot *object = nullptr, *item = nullptr, *menu = nullptr;
  // Everything is in place before the name is taken: an item may register at once.
  ok_ = sd_bus_add_object_vtable(bus_.get(), &object, "/StatusNotifierWatcher", kWatcher, kVtable,
                                 this) >= 0 &&
        sd_bus_add_match(bus_.get(), &item, "type='signal',interface='org.kde.StatusNotifierItem'",
                         onSignal, this) >= 0 &&
        sd_bus_add_match(bus_.get(), &menu, "type='signal',interface='com.canonical.dbusmenu'",
                         onSignal, this) >= 0 &&
        sd_bus_request_name(bus_.get(), kWatcher, 0) >= 0;
  // The chain above stops at the first failure, so the slots it did not reach are still null here.
  object_.reset(object);
  itemSignals_.reset(item);
  menuSignals_.reset(menu);
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  if (ok_) thread_ = std::thread([this] { loop(); });
}

// The thread uses the connection and the eventfd, so it is woken and joined before either goes.
FakeWatcher::~FakeWatcher() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)!write(stopFd_, &one, sizeof one);
    thread_.join();
  }
  if (stopFd_ >= 0) close(stopFd_);
}

void FakeWatcher::loop() {
  for (;;) {
    // Empties sd-bus's own queue first, as setup may have left messages there that poll would not
    // report.
    while (sd_bus_process(bus_.get(), nullptr) > 0) {
    }
    pollfd fds[2] = {
        {stopFd_, POLLIN, 0},
        {sd_bus_get_fd(bus_.get()), static_cast<short>(sd_bus_get_events(bus_.get())), 0}};
    // There is no timeout, so an idle loop sleeps until the bus or the destructor wakes it.
    if (poll(fds, 2, -1) < 0 || (fds[0].revents & POLLIN) != 0) return;
  }
}

int FakeWatcher::onRegister(sd_bus_message* call, void* self, sd_bus_error*) {
  const char* name = nullptr;
  const int r = sd_bus_message_read(call, "s", &name);
  if (r < 0) return r;
  auto* watcher = static_cast<FakeWatcher*>(self);
  // Recorded before the reply, so an item that has its answer is already in the list.
  watcher->record(watcher->registered_, name);
  return sd_bus_reply_method_return(call, "");
}

// The update signal is recorded with its labels, as in "ItemsPropertiesUpdated 3=Pause", and other
// signals by member name alone. Returning 0 lets further handlers see the signal.
int FakeWatcher::onSignal(sd_bus_message* signal, void* self, sd_bus_error*) {
  const std::string_view member = sd_bus_message_get_member(signal);
  const std::string what = member == "ItemsPropertiesUpdated"
                               ? base::cat(member, updatedItems(signal))
                               : std::string(member);
  auto* watcher = static_cast<FakeWatcher*>(self);
  watcher->record(watcher->signals_, what);
  return 0;
}

// `into` must be one of the lists mu_ guards. Waiters for registrations and for signals share one
// condition variable, so all are woken and each checks its own list.
void FakeWatcher::record(std::vector<std::string>& into, std::string what) {
  std::lock_guard lock(mu_);
  into.push_back(std::move(what));
  recorded_.notify_all();
}

// When the time runs out it returns what has arrived, which may be fewer than n, so the caller has
// to check the size.
std::vector<std::string> FakeWatcher::waitRegistered(std::size_t n) {
  std::unique_lock lock(mu_);
  recorded_.wait_for(lock, kLongWait, [&] { return registered_.size() >= n; });
  return registered_;
}

// Compares the full recorded text, labels included. An old match is enough, so a second signal of
// the same text cannot be awaited this way.
bool FakeWatcher::waitSignal(const std::string& signal) {
  std::unique_lock lock(mu_);
  return recorded_.wait_for(lock, kLongWait, [&] {
    for (const auto& s : signals_) {
      if (s == signal) return true;
    }
    return false;
  });
}

std::vector<std::string> FakeWatcher::signals() {
  std::lock_guard lock(mu_);
  return signals_;
}

}  // namespace testing_bus
