#include "platform/win/win32.h"

#include <gtest/gtest.h>

namespace platform::win {
namespace {

// Every text the system has, error codes and Winsock codes alike, must fit one log line. Long
// texts are broken into several lines in the message table, and some break lines themselves.
TEST(Win32, SystemMessagesAreOneLineWithoutFinalPeriod) {
  int texts = 0;
  for (DWORD code = 1; code < 16000; ++code) {
    const std::string text = systemMessage(code);
    if (text.starts_with("system error ")) continue;
    ++texts;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << code << ": " << text;
    EXPECT_NE(text.back(), '.') << code << ": " << text;
    EXPECT_NE(text.back(), ' ') << code << ": " << text;
  }
  EXPECT_GT(texts, 100);
  EXPECT_EQ(systemMessage(0x2FFFFFFF), "system error 805306367");
}

}  // namespace
}  // namespace platform::win
