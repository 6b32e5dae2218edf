/*
 * Shows the desktop portal's file chooser over an sd-bus connection and turns its answer into a
 * local path. The portal replies to the call at once with a request object and sends the user's
 * choice later as a signal, so chooseFile subscribes first, then calls, then processes the bus
 * until the signal handler has filled the Answer on its stack. That Answer is the only state
 * shared between the handler and the waiting code, and both run on the calling thread. The first
 * URI in it is then decoded to a path.
 */
#include "platform/posix/file_chooser.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/quote.h"
#include "base/text.h"
#include "base/url.h"
#include "platform/dialogs.h"
#include "platform/posix/bus_call.h"
#include "platform/posix/session_bus.h"

namespace platform::posix {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooser = "org.freedesktop.portal.FileChooser";

// The Response signal of a portal request, as it arrived.
struct Answer {
  // Ends the loop in waitFor; set even when the signal's contents cannot be read.
  bool arrived = false;
  std::uint32_t response = 0;
  std::vector<std::string> uris;
};

// Takes over a string array allocated with malloc, freeing each string and then the array. A null
// array, which sd-bus gives for an empty list, yields an empty vector.
std::vector<std::string> takeStrv(char** strv) {
  std::vector<std::string> out;
  for (char** s = strv; s != nullptr && *s != nullptr; ++s) {
    out.emplace_back(*s);
    free(*s);
  }
  free(strv);
  return out;
}

// Reads "uris" out of the results; other results are skipped.
int readUris(sd_bus_message* m, std::vector<std::string>& uris) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  // Entering returns 0 at the end of the array and a negative value on error; both end the loop,
  // and the caller tells them apart by the sign.
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) break;
    if (std::string_view(key) == "uris" && sd_bus_message_enter_container(m, 'v', "as") > 0) {
      char** strv = nullptr;
      if ((r = sd_bus_message_read_strv(m, &strv)) < 0) break;
      uris = takeStrv(strv);
      r = sd_bus_message_exit_container(m);
    } else {
      r = sd_bus_message_skip(m, "v");
    }
    // Leaves the dictionary entry. Its value must have been read or skipped completely by now, as
    // sd-bus refuses to exit a container with unread contents.
    if (r >= 0) r = sd_bus_message_exit_container(m);
  }
  return r;
}

int onResponse(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& answer = *static_cast<Answer*>(userdata);
  answer.arrived = true;
  // An answer that cannot be read counts as a failure, not as a choice.
  if (sd_bus_message_read(m, "u", &answer.response) < 0 || readUris(m, answer.uris) < 0) {
    answer.response = UINT32_MAX;
  }
  return 0;
}

// The portal names the request object after the caller's unique name and the token, so the
// caller can listen before it calls and not miss an answer that comes before the call's reply.
std::string requestPath(sd_bus* bus, const std::string& token) {
  const char* unique = "";
  sd_bus_get_unique_name(bus, &unique);
  // The unique name ":1.42" becomes "1_42", so the first token gives
  // "/org/freedesktop/portal/desktop/request/1_42/quenlark_pick_1".
  std::string sender(unique[0] == ':' ? unique + 1 : unique);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return base::cat(kPortalPath, "/request/", sender, '/', token);
}

std::string nextToken() {
  // Atomic because picks may run on several threads at once; each gets a token of its own.
  static std::atomic<unsigned> counter{0};
  return base::cat("quenlark_pick_", ++counter);
}

// The slot keeps the address of `answer`, so the answer must stay in place for as long as the slot
// lives.
base::Result<BusSlot> listen(sd_bus* bus, const std::string& path, Answer& answer) {
  sd_bus_slot* slot = nullptr;
  const int r =
      sd_bus_match_signal(bus, &slot, kPortal, path.c_str(), "org.freedesktop.portal.Request",
                          "Response", onResponse, &answer);
  if (r < 0) return busError(r, "cannot listen for the file chooser's answer");
  return BusSlot(slot);
}

std::vector<std::string> patternList(std::string_view patterns) {
  std::vector<std::string> out;
  while (!patterns.empty()) {
    const auto end = std::min(patterns.find(';'), patterns.size());
    if (end > 0) out.emplace_back(patterns.substr(0, end));
    // The last pattern may lack its semicolon: the end is then the whole length, and the clamp
    // keeps the step within the view. "*.pdf;*.txt" gives two patterns, and empty ones between
    // semicolons are dropped.
    patterns.remove_prefix(std::min(end + 1, patterns.size()));
  }
  return out;
}

// The filter, a(sa(us)): one named filter whose rules are glob patterns (kind 0).
int appendFilter(sd_bus_message* m, const ChooserRequest& request) {
  const std::string name(request.filterName);
  int r = sd_bus_message_open_container(m, 'v', "a(sa(us))");
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(sa(us))");
  if (r >= 0) r = sd_bus_message_open_container(m, 'r', "sa(us)");
  if (r >= 0) r = sd_bus_message_append(m, "s", name.c_str());
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(us)");
  for (const auto& pattern : patternList(request.patterns)) {
    if (r >= 0) r = sd_bus_message_append(m, "(us)", std::uint32_t{0}, pattern.c_str());
  }
  // Closes the rule array, the filter's struct, the filter array and the variant, innermost first.
  for (int open = 4; r >= 0 && open > 0; --open) r = sd_bus_message_close_container(m);
  return r;
}

int appendOptions(sd_bus_message* m, const ChooserRequest& request, const std::string& token) {
  const std::string title(request.title);
  // The empty string is the parent window argument: the dialog belongs to no window.
  int r = sd_bus_message_append(m, "ss", "", title.c_str());
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0) {
    r = sd_bus_message_append(m, "{sv}{sv}{sv}", "handle_token", "s", token.c_str(), "multiple",
                              "b", 0, "directory", "b", 0);
  }
  // The filters entry is opened by hand because its value is a nested array of varying length,
  // which one format string cannot describe.
  if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(m, "s", "filters");
  if (r >= 0) r = appendFilter(m, request);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

base::Status waitFor(sd_bus* bus, const Answer& answer) {
  while (!answer.arrived) {
    int r = sd_bus_process(bus, nullptr);
    // A positive result means something was handled and more may be queued, so the answer is
    // checked again before sleeping. Waiting has no time limit, since the user may take as long as
    // they like.
    if (r > 0) continue;
    if (r >= 0) r = sd_bus_wait(bus, UINT64_MAX);
    if (r < 0 && r != -EINTR) return busError(r, "the file chooser's answer was lost");
  }
  return {};
}

base::Result<std::string> chosenPath(const Answer& answer) {
  if (answer.response == 1) return pickCancelled();
  // Also catches the UINT32_MAX that onResponse stores for an unreadable answer.
  if (answer.response != 0) {
    return base::Error(base::cat("the file chooser failed (response ", answer.response, ")"));
  }
  if (answer.uris.empty()) return base::Error("the file chooser answered without a file");
  return pathFromFileUri(answer.uris.front());
}

}  // namespace

base::Result<std::string> pathFromFileUri(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  // The clamp keeps substr from throwing on a URI shorter than the scheme.
  std::string_view rest = uri.substr(std::min(uri.size(), scheme.size()));
  if (!uri.starts_with(scheme)) rest = {};
  if (rest.starts_with("localhost/")) rest.remove_prefix(std::string_view("localhost").size());
  auto path = rest.starts_with('/') ? base::percentDecode(rest, false) : std::nullopt;
  if (!path || path->find('\0') != std::string::npos) {
    return base::Error(
        base::cat("the file chooser gave ", base::quoteForLog(uri), ", not a local file"));
  }
  return *path;
}

base::Result<std::string> chooseFile(sd_bus* bus, const ChooserRequest& request) {
  const std::string token = nextToken();
  // Declared before the slots that point to it, so it is destroyed after them.
  Answer answer;
  auto predicted = listen(bus, requestPath(bus, token), answer);
  if (!predicted) return predicted.error();
  auto call = newCall(bus, kPortal, kPortalPath, kChooser, "OpenFile");
  if (!call) return call.error();
  if (const int r = appendOptions(call->get(), request, token); r < 0) {
    return busError(r, "cannot put the request to the file chooser together");
  }
  auto sent = callService(bus, call->get(), "OpenFile");
  if (sent.serviceMissing) {
    return base::Error::wrap("no file chooser is available here: ", sent.reply.error());
  }
  if (!sent.reply) return sent.reply.error();
  // Portals older than the handle_token option answer on a path of their own choosing.
  const char* handle = nullptr;
  // Stays empty when the portal uses the predicted path; otherwise it holds a second subscription,
  // which fills the same answer, until the function returns.
  base::Result<BusSlot> other = BusSlot();
  if (sd_bus_message_read(sent.reply->get(), "o", &handle) >= 0 &&
      handle != requestPath(bus, token)) {
    other = listen(bus, handle, answer);
    if (!other) return other.error();
  }
  if (auto waited = waitFor(bus, answer); !waited.ok()) return waited.error();
  return chosenPath(answer);
}

}  // namespace platform::posix
