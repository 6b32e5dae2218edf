/*
 * Checks quoteArgument both ways: by round trip through the system's parser, and against exact
 * output, since a round trip alone would also accept needless escaping.
 */
#include "platform/win/command_line.h"

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

namespace platform::win {
namespace {

// Whatever the text, the system's own parser must give it back as one argument.
TEST(QuoteArgument, RoundTripsThroughCommandLineToArgvW) {
  const std::wstring cases[] = {
      L"",
      L"https://www.quenlark.example/plix?open=1&x=%20",
      L"C:\\Users\\Ana Lee\\My Files\\report.pdf",
      L"C:\\trailing\\",
      L"C:\\two trailing\\\\",
      L"say \"hi\"",
      L"back\\\"slash before quote",
      L"\\\\server\\share\\a b.txt",
      L"tab\there",
      L"\u00e9t\u00e9 \u65e5\u672c.txt",
  };
  for (const std::wstring& arg : cases) {
    // The argument goes second because CommandLineToArgvW parses the first token, the program
    // name, by other rules, without backslash escapes.
    const std::wstring line = L"prog " + quoteArgument(arg);
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(count, 2) << "command line: " << std::string(line.begin(), line.end());
    EXPECT_EQ(std::wstring(argv[1]), arg);
    ::LocalFree(argv);
  }
}

TEST(QuoteArgument, EscapesOnlyWhatTheRulesRequire) {
  EXPECT_EQ(quoteArgument(L"C:\\a b\\c.txt"), L"\"C:\\a b\\c.txt\"");
  EXPECT_EQ(quoteArgument(L"C:\\dir\\"), L"\"C:\\dir\\\\\"");
  // One backslash before a quote becomes 1 * 2 + 1 = 3, then the quote itself.
  EXPECT_EQ(quoteArgument(L"a\\\"b"), L"\"a\\\\\\\"b\"");
}

}  // namespace
}  // namespace platform::win
