/*
 * Checks that contentDisposition keeps a file name inside one quoted header value: UTF-8 bytes
 * pass unchanged, while CR, LF, NUL and tab each become one space.
 */
#include "service/file_route.h"

#include <gtest/gtest.h>

namespace service {
namespace {

TEST(ContentDisposition, NoNameCanInjectAHeader) {
  const struct {
    // Views with an explicit length let a name carry a NUL.
    std::string_view name, header;
  } cases[] = {
      {"report.pdf", R"(inline; filename="report.pdf")"},
      {"r\xC3\xA9sum\xC3\xA9 & co.pdf", "inline; filename=\"r\xC3\xA9sum\xC3\xA9 & co.pdf\""},
      {R"(say "hi".txt)", R"(inline; filename="say \"hi\".txt")"},
      {R"(back\slash.txt)", R"(inline; filename="back\\slash.txt")"},
      {"evil\r\nSet-Cookie: x=1.txt", R"(inline; filename="evil  Set-Cookie: x=1.txt")"},
      {std::string_view("nul\0tab\t.txt", 12), R"(inline; filename="nul tab .txt")"},
  };
  for (const auto& c : cases) EXPECT_EQ(contentDisposition(c.name), c.header);
}

}  // namespace
}  // namespace service
