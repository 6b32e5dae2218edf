/*
 * Stands in for two desktop services so that a test can see what a program asks of them and choose
 * the answers. A FakeService pumps one bus connection on its own thread, and dispatch hands each
 * incoming call to the owner's onCall. That returns a positive value once a reply is sent, 0 for a
 * call it does not know, or a negative errno, which sd-bus turns into an error reply. The service
 * thread appends to the recorded lists and the test thread copies them out, both under mu_.
 */
#include "fake_desktop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace testing_bus {
namespace {

// The userdata is the address of the service's own onCall_ member, so a FakeService must stay
// where it was built while its slot is registered.
int dispatch(sd_bus_message* m, void* userdata, sd_bus_error*) {
  return (*static_cast<FakeService::OnCall*>(userdata))(m);
}

// sd-bus gives an absolute CLOCK_MONOTONIC time; poll wants milliseconds from now.
int pollTimeout(sd_bus* bus) {
  std::uint64_t until = 0;
  // A negative timeout makes poll wait until a descriptor is ready.
  if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t nowUs = std::uint64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  // Rounds up to whole milliseconds: 1500 us left gives (1500 + 999) / 1000 = 2. Rounding down
  // would turn the last fraction into 0 and make the loop spin until the deadline. A deadline
  // already past is caught first, as the unsigned subtraction would wrap.
  return until <= nowUs ? 0 : int(std::min<std::uint64_t>((until - nowUs + 999) / 1000, INT_MAX));
}

// The a{sv} at the read position, `onEntry` reading each value (it must consume the variant);
// returns a negative errno on failure.
int readDict(sd_bus_message* m, const std::function<int(const std::string&)>& onEntry) {
  // Entering an entry returns 0 at the end of the array, which ends the loop without an error. An
  // entry can be left only once its value has been read, hence the demand on onEntry.
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) break;
    if ((r = onEntry(key)) < 0) break;
    r = sd_bus_message_exit_container(m);
  }
  return r < 0 ? r : sd_bus_message_exit_container(m);
}

// The type must be a single basic type, since just its first character is passed on. A string read
// this way points into the message and lasts no longer than it does.
template <typename T>
int readVariant(sd_bus_message* m, const char* type, T* value) {
  int r = sd_bus_message_enter_container(m, 'v', type);
  if (r >= 0) r = sd_bus_message_read_basic(m, type[0], value);
  return r < 0 ? r : sd_bus_message_exit_container(m);
}

// Copies the text out of the message; on failure `out` keeps its old value.
int readString(sd_bus_message* m, std::string& out) {
  const char* s = nullptr;
  const int r = readVariant(m, "s", &s);
  if (r >= 0) out = s;
  return r;
}

// sd-bus stores a D-Bus boolean as an int, so reading straight into a bool would write past it.
int readBool(sd_bus_message* m, bool& out) {
  int b = 0;
  const int r = readVariant(m, "b", &b);
  out = b != 0;
  return r;
}

// The first filter of a(sa(us)): its name and its patterns.
int readFilters(sd_bus_message* m, FakePortal::Pick& pick) {
  // The containers are entered from the outside in: variant, list, filter, then its patterns. Each
  // step runs only if r is still non-negative, so the first failure is the one returned.
  int r = sd_bus_message_enter_container(m, 'v', "a(sa(us))");
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "(sa(us))");
  if (r >= 0) r = sd_bus_message_enter_container(m, 'r', "sa(us)");
  const char* name = nullptr;
  if (r >= 0) r = sd_bus_message_read(m, "s", &name);
  if (r >= 0) pick.filterName = name;
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "(us)");
  std::uint32_t kind = 0;
  const char* pattern = nullptr;
  while (r >= 0 && (r = sd_bus_message_read(m, "(us)", &kind, &pattern)) > 0) {
    // Kind 0 is a glob and is kept as it is; another kind is marked, so (0, "*.log") gives "*.log"
    // and (1, "text/plain") gives "mime:text/plain".
    pick.patterns.push_back((kind == 0 ? "" : "mime:") + std::string(pattern));
  }
  // The inner array, the filter, the list of filters (one is all the companion sends), the variant.
  for (int open = 4; r >= 0 && open > 0; --open) r = sd_bus_message_exit_container(m);
  return r;
}

}  // namespace

FakeService::FakeService(const std::string& address, const char* name, const char* path,
                         OnCall onCall)
    : onCall_(std::move(onCall)), wake_(eventfd(0, EFD_CLOEXEC)) {
  if (sd_bus_new(&bus_) < 0) return;
  // The object is added before the name is requested, so whoever sees the name appear can already
  // call it.
  if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
      sd_bus_start(bus_) < 0 || sd_bus_add_object(bus_, &slot_, path, dispatch, &onCall_) < 0 ||
      sd_bus_request_name(bus_, name, 0) < 0) {
    return;  // the test finds the service missing
  }
  // Started last, because an sd-bus connection must not be used from two threads at once: setup is
  // over before run() takes the connection.
  thread_ = std::thread([this] { run(); });
}

// The eventfd wakes run() out of its poll, and the join comes before the slot, the connection and
// the descriptor are released, as the thread uses them until it ends. Without a thread only the
// releases remain.
FakeService::~FakeService() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    thread_.join();
  }
  sd_bus_slot_unref(slot_);
  sd_bus_flush_close_unref(bus_);
  close(wake_);
}

void FakeService::run() {
  for (;;) {
    int r;
    // Processes until nothing is left: messages sd-bus has already read into its queue no longer
    // make the socket readable, so polling earlier could leave them waiting.
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    if (r < 0) return;
    pollfd fds[2] = {{sd_bus_get_fd(bus_), short(sd_bus_get_events(bus_)), 0}, {wake_, POLLIN, 0}};
    if (poll(fds, 2, pollTimeout(bus_)) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
  }
}

// service_ is also built last, so its thread cannot reach onCall before the mutex and the list
// exist.
FakeNotifications::FakeNotifications(const std::string& address, bool markup)
    : markup_(markup),
      service_(address, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
               [this](sd_bus_message* m) { return onCall(m); }) {}

std::vector<FakeNotifications::Shown> FakeNotifications::shown() {
  std::lock_guard lock(mu_);
  return shown_;
}

int FakeNotifications::onCall(sd_bus_message* m) {
  constexpr const char* iface = "org.freedesktop.Notifications";
  if (sd_bus_message_is_method_call(m, iface, "GetCapabilities") > 0) {
    return markup_ ? sd_bus_reply_method_return(m, "as", 2, "body", "body-markup")
                   : sd_bus_reply_method_return(m, "as", 1, "body");
  }
  if (sd_bus_message_is_method_call(m, iface, "Notify") > 0) return notify(m);
  // Zero leaves the call unhandled, and sd-bus answers the caller with an error.
  return 0;
}

int FakeNotifications::notify(sd_bus_message* m) {
  Shown s;
  const char *app, *icon, *summary, *body;
  std::uint32_t replaces;
  // Reads the arguments in their order on the wire: five basic values, the actions, which are
  // skipped, and then the hints. The expiry time after them is left unread.
  int r = sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
  if (r >= 0) r = sd_bus_message_skip(m, "as");
  if (r < 0) return r;
  // The empty desktop entry and the urgency of -1 stay when the call carries no such hint.
  s = {app, icon, summary, body, "", -1};
  r = readDict(m, [&](const std::string& key) {
    // The hint is a single byte on the wire, so it is read into a byte and then widened; s.urgency
    // is an int.
    std::uint8_t urgency = 0;
    if (key == "desktop-entry") return readString(m, s.desktopEntry);
    if (key != "urgency") return sd_bus_message_skip(m, "v");
    const int rr = readVariant(m, "y", &urgency);
    s.urgency = urgency;
    return rr;
  });
  if (r < 0) return r;
  std::lock_guard lock(mu_);
  shown_.push_back(s);
  // The id is the count after adding, so the first notification gets 1 and none gets 0. A call
  // that replaces an earlier one is appended too and gets a new id.
  return sd_bus_reply_method_return(m, "u", std::uint32_t(shown_.size()));
}

FakePortal::FakePortal(const std::string& address, Answer answer)
    : answer_(std::move(answer)),
      service_(address, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
               [this](sd_bus_message* m) { return onCall(m); }) {}

FakePortal::FakePortal(const std::string& address) : FakePortal(address, Answer{}) {}

std::vector<FakePortal::Pick> FakePortal::picks() {
  std::lock_guard lock(mu_);
  return picks_;
}

std::vector<std::string> FakePortal::opened() {
  std::lock_guard lock(mu_);
  return opened_;
}

// Affects only calls that arrive later, and leaves the file chooser answering as before.
void FakePortal::refuseOpens() {
  std::lock_guard lock(mu_);
  refuse_ = true;
}

int FakePortal::onCall(sd_bus_message* m) {
  // OpenFile exists on both interfaces, so the interface decides whether this is a file chooser or
  // a file to open.
  if (sd_bus_message_is_method_call(m, "org.freedesktop.portal.FileChooser", "OpenFile") > 0) {
    return pick(m);
  }
  constexpr const char* openUriIface = "org.freedesktop.portal.OpenURI";
  const bool uri = sd_bus_message_is_method_call(m, openUriIface, "OpenURI") > 0;
  const bool file = sd_bus_message_is_method_call(m, openUriIface, "OpenFile") > 0;
  if (!uri && !file) return 0;
  {
    // The lock is released before openUri or openFile runs, since they take the same non-recursive
    // mutex. A refused call is not recorded.
    std::lock_guard lock(mu_);
    if (refuse_) {
      return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_ACCESS_DENIED, "no handler may be used");
    }
  }
  return uri ? openUri(m) : openFile(m);
}

// Answers the way the portal documents, and then some: the Response signal goes out before the
// call's reply, so a caller that only listens once it has the reply never hears it.
int FakePortal::pick(sd_bus_message* m) {
  Pick p;
  const char *parent, *title;
  int r = sd_bus_message_read(m, "ss", &parent, &title);
  if (r < 0) return r;
  p.title = title;
  r = readDict(m, [&](const std::string& key) {
    if (key == "handle_token") return readString(m, p.token);
    if (key == "multiple") return readBool(m, p.multiple);
    if (key == "directory") return readBool(m, p.directory);
    if (key == "filters") return readFilters(m, p);
    return sd_bus_message_skip(m, "v");
  });
  if (r < 0) return r;
  // Builds the request path a caller can work out beforehand: sender ":1.42" loses its colon and
  // becomes "1_42", so token "t" gives ".../request/1_42/t".
  std::string sender = sd_bus_message_get_sender(m) + 1;
  for (char& c : sender) c = c == '.' ? '_' : c;
  p.handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + p.token;
  {
    // Recorded before the signal goes out, so a caller that has its answer finds the request in
    // picks().
    std::lock_guard lock(mu_);
    picks_.push_back(p);
  }
  sd_bus_message* signal = nullptr;
  r = sd_bus_message_new_signal(service_.bus(), &signal, p.handle.c_str(),
                                "org.freedesktop.portal.Request", "Response");
  if (r >= 0) r = sd_bus_message_append(signal, "u", answer_.response);
  if (r >= 0) r = sd_bus_message_open_container(signal, 'a', "{sv}");
  // Without addresses the dictionary is sent empty; it still has to be there for the signal's
  // signature.
  if (r >= 0 && !answer_.uris.empty()) {
    r = sd_bus_message_open_container(signal, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(signal, "s", "uris");
    if (r >= 0) r = sd_bus_message_open_container(signal, 'v', "as");
    if (r >= 0) r = sd_bus_message_open_container(signal, 'a', "s");
    for (const auto& u : answer_.uris) {
      if (r >= 0) r = sd_bus_message_append(signal, "s", u.c_str());
    }
    // Closes the array, the variant and the entry; the dictionary itself is closed below.
    for (int open = 3; r >= 0 && open > 0; --open) r = sd_bus_message_close_container(signal);
  }
  if (r >= 0) r = sd_bus_message_close_container(signal);
  if (r >= 0) r = sd_bus_send(service_.bus(), signal, nullptr);
  // Errors are carried in r up to here, so the signal is released on failure as well.
  sd_bus_message_unref(signal);
  if (r < 0) return r;
  return sd_bus_reply_method_return(m, "o", p.handle.c_str());
}

int FakePortal::openUri(sd_bus_message* m) {
  const char *parent, *uri;
  const int r = sd_bus_message_read(m, "ss", &parent, &uri);
  if (r < 0) return r;
  {
    std::lock_guard lock(mu_);
    opened_.push_back(std::string("uri ") + uri);
  }
  return sd_bus_reply_method_return(m, "o", "/org/freedesktop/portal/desktop/request/x/open");
}

// The descriptor belongs to the message, so it is not closed here. It is resolved through /proc
// while the message is alive.
int FakePortal::openFile(sd_bus_message* m) {
  const char* parent;
  int fd = -1;
  const int r = sd_bus_message_read(m, "sh", &parent, &fd);
  if (r < 0) return r;
  char target[4096];
  const ssize_t n =
      readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  {
    std::lock_guard lock(mu_);
    // readlink adds no terminating zero, so its result sets the length; if it fails, the entry is
    // just "file ".
    opened_.push_back("file " + std::string(target, n > 0 ? std::size_t(n) : 0));
  }
  return sd_bus_reply_method_return(m, "o", "/org/freedesktop/portal/desktop/request/x/open");
}

}  // namespace testing_bus
