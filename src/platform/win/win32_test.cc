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

// Long names get the prefix that lifts the limit, made absolute and normalized first as the
// prefix needs; short names and names in the device namespace stay as they were.
TEST(Win32, ExtendedLengthPaths) {
  const std::wstring d(100, L'd');
  const std::wstring deep = L"C:\\" + d + L"\\" + d + L"\\" + d;
  const struct {
    std::wstring in, out;
  } cases[] = {
      {L"C:\\short\\name.pdf", L"C:\\short\\name.pdf"},
      {L"C:/short/../name.pdf", L"C:/short/../name.pdf"},  // the system cleans short names itself
      {deep + L"\\a.pdf", L"\\\\?\\" + deep + L"\\a.pdf"},
      {L"C:/" + d + L"/" + d + L"/./x/../" + d + L"/a.pdf", L"\\\\?\\" + deep + L"\\a.pdf"},
      {L"\\\\server\\share" + deep.substr(2) + L"\\a.pdf",
       L"\\\\?\\UNC\\server\\share" + deep.substr(2) + L"\\a.pdf"},
      {L"\\\\?\\" + deep, L"\\\\?\\" + deep},
      {L"\\\\.\\pipe\\" + d + d + d, L"\\\\.\\pipe\\" + d + d + d},
  };
  for (const auto& c : cases) EXPECT_EQ(extendedLengthPath(c.in), c.out) << toUtf8(c.in);

  // A relative name is made long by the folder it is resolved against.
  wchar_t current[MAX_PATH];
  const DWORD n = ::GetCurrentDirectoryW(MAX_PATH, current);
  ASSERT_GT(n, 0u);
  std::wstring base(current, n);
  if (base.back() != L'\\') base += L'\\';
  const std::wstring relative(extendedPathFrom - base.size(), L'r');
  EXPECT_EQ(extendedLengthPath(relative), L"\\\\?\\" + base + relative);
  EXPECT_EQ(extendedLengthPath(relative.substr(1)), relative.substr(1));
}

}  // namespace
}  // namespace platform::win
