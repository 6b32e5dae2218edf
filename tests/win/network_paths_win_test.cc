// The open route never hands a network share or a device path to the file system, whichever
// way its slashes lean: looking at one would send the user's credentials to the host it names.
#include <gtest/gtest.h>

#include "base/quote.h"
#include "base/text.h"
#include "companion_fixture.h"
#include "http_client.h"
#include "platform/paths.h"

namespace {

using testing_http::withoutDate;
using testing_support::RunningCompanion;
using testing_support::TempDir;

TEST(NetworkPaths, AreRefusedByTheOpenRouteBeforeAnyFileSystemCall) {
  RunningCompanion companion;
  for (std::string_view path : {
           R"(\\host\share\file.pdf)",
           "//host/share/file.pdf",
           R"(\/host\share)",
           R"(/\host/share)",
           R"(\\?\UNC\host\share\file.pdf)",
           "//?/UNC/host/share/file.pdf",
           R"(\\.\pipe\name)",
           "//./COM1",
           R"(\\.\C:\file.pdf)",
           R"(\\?\C:\file.pdf)",
           R"(\\?\GLOBALROOT\Device\Mup\host\share)",
           R"(\??\UNC\host\share)",
           R"(/??/C:/file.pdf)",
           R"(\\127.0.0.1\c$\file.pdf)",
       }) {
    const std::string message =
        base::cat("refused path ", base::quote(path),
                  ": it names a network share or a device, not a local file\n");
    EXPECT_EQ(withoutDate(testing_http::openPath(companion.port(), path)),
              base::cat("HTTP/1.1 400 Bad Request\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\n"
                        "X-Content-Type-Options: nosniff\r\n"
                        "Content-Length: ",
                        message.size(), "\r\nConnection: close\r\n\r\n", message))
        << path;
  }
  EXPECT_EQ(companion.core.store().count(), 0);
  EXPECT_TRUE(companion.launcher.targets().empty());
}

TEST(NetworkPaths, LocalPathsAreNotSuch) {
  TempDir dir;
  const std::string file = dir.write("a.md", "# a");
  for (const std::string& path :
       {file, std::string(R"(C:\file.pdf)"), std::string("C:/a/b"), std::string(R"(\file.pdf)"),
        std::string("a.pdf"), std::string(R"(C:\?\x)")}) {
    EXPECT_FALSE(platform::isNetworkOrDevicePath(path)) << path;
  }
  RunningCompanion companion;
  EXPECT_EQ(testing_http::parse(testing_http::openPath(companion.port(), file)).status, 200);
  EXPECT_EQ(companion.core.store().count(), 1);
}

}  // namespace
