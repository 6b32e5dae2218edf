#include "platform/posix/notifications.h"

#include <cstdint>
#include <string>

#include "base/text.h"
#include "base/utf8.h"

namespace platform::posix {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// The values the notification server takes for the "urgency" hint.
constexpr std::uint8_t normalUrgency = 1;
constexpr std::uint8_t criticalUrgency = 2;

// Whether the server reads bodies as markup; a server that cannot say is taken not to.
bool takesMarkup(sd_bus* bus) {
  auto call = newCall(bus, kService, kPath, kService, "GetCapabilities");
  if (!call) return false;
  auto answer = callService(bus, call->get(), "GetCapabilities");
  if (!answer.reply) return false;
  char** caps = nullptr;
  if (sd_bus_message_read_strv(answer.reply->get(), &caps) < 0 || caps == nullptr) return false;
  bool markup = false;
  for (char** c = caps; *c != nullptr; ++c) {
    markup = markup || std::string_view(*c) == "body-markup";
    free(*c);
  }
  free(caps);
  return markup;
}

// sd-bus refuses strings that are not UTF-8, and a file name on Linux need not be: its invalid
// bytes show as U+FFFD, as the file managers show them.
std::string busText(std::string_view text) {
  return base::utf16ToUtf8(base::utf8ToUtf16(text));
}

}  // namespace

std::string escapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

CallOutcome notify(sd_bus* bus, const Notice& notice) {
  const std::string app(notice.appName), icon(notice.iconName), entry(notice.desktopEntry);
  const std::string summary = busText(notice.summary);
  const std::string body = busText(takesMarkup(bus) ? escapeMarkup(notice.body) : notice.body);
  auto call = newCall(bus, kService, kPath, kService, "Notify");
  if (!call) return {call.error()};
  // No id to replace, no actions, and the server's own expiry.
  const int r = sd_bus_message_append(call->get(), "susssasa{sv}i", app.c_str(), std::uint32_t{0},
                                      icon.c_str(), summary.c_str(), body.c_str(), 0, 2, "urgency",
                                      "y", notice.critical ? criticalUrgency : normalUrgency,
                                      "desktop-entry", "s", entry.c_str(), std::int32_t{-1});
  if (r < 0) return {busError(r, "cannot put the notice in a notification")};
  return callService(bus, call->get(), "Notify");
}

}  // namespace platform::posix
