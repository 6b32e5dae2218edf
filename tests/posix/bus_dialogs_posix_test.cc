// Notices and the file chooser over a private bus, against a fake notification server and portal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "fake_desktop.h"
#include "log_capture.h"
#include "platform/posix/desktop_bus.h"
#include "platform/posix/file_chooser.h"
#include "platform/posix/notifications.h"
#include "private_bus.h"
#include "temp_dir.h"

namespace platform::posix {
namespace {

using testing_bus::FakeNotifications;
using testing_bus::FakePortal;
using testing_bus::PrivateBus;
using testing_support::LogCapture;

// Holds the three characters markup treats as special, plus double quotes, which the expected
// bodies below keep unescaped.
constexpr std::string_view kNamed = "Cannot open \"a&b <draft>.pdf\" here.";

struct NoticeCase {
  const char* name;
  bool error, markup;
  std::string body;  // as the server receives it
  int urgency;
  std::string logged;
};

// Runs each case against a fresh bus and server, so a count of one notice can't include one left
// over from an earlier case. The expected urgency is 1 for info and 2 for error, the notification
// standard's normal and critical levels.
TEST(BusDialogs, NoticesGoOutAsNotificationsAndToTheLog) {
  const NoticeCase cases[] = {
      {"info, plain server", false, false, std::string(kNamed), 1, base::cat("[Title] ", kNamed)},
      {"error, plain server", true, false, std::string(kNamed), 2,
       base::cat("[Title - error] ", kNamed)},
      {"info, markup server", false, true, "Cannot open \"a&amp;b &lt;draft&gt;.pdf\" here.", 1,
       base::cat("[Title] ", kNamed)},
      // The log keeps the bytes; the bus takes only UTF-8.
      {"a name that is not UTF-8", false, false, "Cannot open \"caf\xEF\xBF\xBD.pdf\" here.", 1,
       "[Title] Cannot open \"caf\xE9.pdf\" here."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The input is cut out of the expected log line: "[Title - error] Cannot open" gives "Cannot
    // open". A new case therefore needs a logged text with the "] " prefix, and a title without
    // that pair of characters.
    const std::string text = c.logged.substr(c.logged.find("] ") + 2);
    PrivateBus bus;
    FakeNotifications server(bus.address(), c.markup);
    LogCapture log;
    auto dialogs = makeBusDialogs(bus.address());
    if (c.error) {
      dialogs->error("Title", text);
    } else {
      dialogs->info("Title", text);
    }
    // Notify has been answered when the call returns: the server holds the notice already.
    const auto shown = server.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].app, "Quenlark Companion");
    EXPECT_EQ(shown[0].icon, "quenlark-companion");
    EXPECT_EQ(shown[0].desktopEntry, "quenlark-companion");
    EXPECT_EQ(shown[0].summary, "Title");
    EXPECT_EQ(shown[0].body, c.body);
    EXPECT_EQ(shown[0].urgency, c.urgency);
    // Compares the whole log, so an extra line about the delivery would fail the test as surely as
    // a missing notice.
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.logged});
  }
}

// Two different failures: first the bus runs but nobody owns the notification service, then the
// bus itself is gone. The exact list shows that neither adds a complaint of its own to the log.
TEST(BusDialogs, WithoutANotificationServerOrABusTheLogIsAll) {
  PrivateBus bus;
  LogCapture log;
  makeBusDialogs(bus.address())->info("Title", "no server");
  bus.stop();
  makeBusDialogs(bus.address())->error("Title", "no bus");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[Title] no server", "[Title - error] no bus"}));
}

TEST(BusDialogs, MarkupIsEscapedWhole) {
  // An input that already looks escaped gets no special treatment: the & of "&amp;" is escaped
  // again and gives "&amp;amp;". Without that, a file name containing "&amp;" would be displayed
  // as "&".
  EXPECT_EQ(escapeMarkup("a<b>&c;&amp;\"'"), "a&lt;b&gt;&amp;c;&amp;amp;\"'");
}

// The chooser's answer, and what pickFile makes of it.
struct PickCase {
  const char* name;
  FakePortal::Answer answer;
  std::string path;   // when a path comes back
  std::string error;  // else a part of the error's message
  bool cancelled;
};

// The number in each answer is the portal's response code: 0 for a choice, 1 for a cancel, 2 for
// an end of another kind. Code 0 can still fail, when the address list is empty or names something
// that is not a local file.
TEST(BusDialogs, TheChooserAsksForOneFileAndAnswersAsTheUserDid) {
  testing_support::TempDir dir;
  // The space and the percent sign both need escapes in a URI, "%20" and "%25", so the path
  // matches just when the answer is decoded exactly once.
  const std::string there = dir.write("a b%.pdf", "x");
  const std::string gone = dir.path("gone.pdf");
  const PickCase cases[] = {
      {"chosen", {0, {"file://" + dir.path() + "/a%20b%25.pdf"}}, there, "", false},
      {"chosen on localhost",
       {0, {"file://localhost" + dir.path() + "/a%20b%25.pdf"}},
       there,
       "",
       false},
      // The chooser does not look: the caller's add reports a missing file as for any other.
      {"vanished", {0, {"file://" + gone}}, gone, "", false},
      {"cancelled", {1, {}}, "", "the file dialog was cancelled", true},
      {"ended otherwise", {2, {}}, "", "the file chooser failed (response 2)", false},
      {"not a local file",
       {0, {"sftp://host/a.pdf"}},
       "",
       "\"sftp://host/a.pdf\", not a local file",
       false},
      {"no file", {0, {}}, "", "without a file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateBus bus;
    FakePortal portal(bus.address(), c.answer);
    // The filter text ends in a semicolon, yet two patterns are expected below: the end of the
    // list must not become an empty third one.
    auto picked = makeBusDialogs(bus.address())->pickFile("Pick one", "Files", "*.pdf;*.txt;");
    ASSERT_EQ(portal.picks().size(), 1u);
    const auto pick = portal.picks()[0];
    EXPECT_EQ(pick.title, "Pick one");
    // Checks just that a token was sent, since its value may differ from call to call.
    EXPECT_FALSE(pick.token.empty());
    EXPECT_FALSE(pick.multiple);
    EXPECT_FALSE(pick.directory);
    EXPECT_EQ(pick.filterName, "Files");
    EXPECT_EQ(pick.patterns, (std::vector<std::string>{"*.pdf", "*.txt"}));
    if (!c.path.empty()) {
      ASSERT_TRUE(picked.ok()) << picked.error().message();
      EXPECT_EQ(*picked, c.path);
      continue;
    }
    ASSERT_FALSE(picked.ok());
    // Looks for a part of the message, as the full text may carry more around it. The whole
    // message is printed if the part is missing.
    EXPECT_NE(picked.error().message().find(c.error), std::string::npos)
        << picked.error().message();
    // Response 1 counts as a cancel, while response 2 and unusable answers stay real errors that a
    // caller can report.
    EXPECT_EQ(wasCancelled(picked.error()), c.cancelled);
  }
}

TEST(BusDialogs, WithoutAPortalOrABusNoChooserIsAvailable) {
  PrivateBus bus;
  const auto noPortal = makeBusDialogs(bus.address())->pickFile("t", "f", "*.pdf;");
  bus.stop();
  const auto noBus = makeBusDialogs(bus.address())->pickFile("t", "f", "*.pdf;");
  for (const auto* picked : {&noPortal, &noBus}) {
    ASSERT_FALSE(picked->ok());
    EXPECT_TRUE(picked->error().message().starts_with("no file chooser is available here: "))
        << picked->error().message();
    // A missing chooser must not pass for a cancel, or the user's click would appear to do nothing
    // with no reason given.
    EXPECT_FALSE(wasCancelled(picked->error()));
  }
}

// Percent escapes are decoded but "+" stays a plus, as that means a space in web forms and not in
// paths. The cut-off escape "%2" is refused, and so is "%00", because a NUL would end the path
// early in C calls.
TEST(FileUri, OnlyLocalFileAddressesArePaths) {
  const struct {
    const char* uri;
    const char* path;  // nullptr: refused
  } cases[] = {
      {"file:///home/u/a%23b.pdf", "/home/u/a#b.pdf"},
      {"file:///x/caf%C3%A9+1", "/x/caf\xC3\xA9+1"},
      {"file://localhost/x", "/x"},
      {"file://otherhost/x", nullptr},
      {"file:relative", nullptr},
      {"file:///x%2", nullptr},
      {"file:///x%00y", nullptr},
      {"https://example.com/a.pdf", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto path = pathFromFileUri(c.uri);
    if (c.path == nullptr) {
      EXPECT_FALSE(path.ok());
    } else {
      ASSERT_TRUE(path.ok()) << path.error().message();
      EXPECT_EQ(*path, c.path);
    }
  }
}

}  // namespace
}  // namespace platform::posix
