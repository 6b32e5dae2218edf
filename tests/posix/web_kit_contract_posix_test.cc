// The web kit repeats a few facts of the program, for pages to rely on: where the companion
// listens, what it is called, and the text of an origin refusal. This reads the kit's source
// files, which only the native build sees at their own paths.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "app/product.h"
#include "base/text.h"
#include "service/origin_gate.h"

namespace {

std::string webFile(const std::string& name) {
  std::ifstream in(std::string(SOURCE_DIR) + "/web/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WebKitContract, TheModuleAndTheDemoSayWhatTheProgramDoes) {
  const auto module = webFile("companion.js");
  const auto demo = webFile("demo/demo.js");
  ASSERT_FALSE(module.empty());
  ASSERT_FALSE(demo.empty());
  const auto base = base::cat("http://", app::serviceHost, ':', app::servicePort);
  const struct {
    const std::string& file;
    std::string fact;
  } cases[] = {
      {module, base::cat("export const COMPANION_BASE = \"", base, "\";")},
      {module, base::cat("message === \"", service::originRefusedText, "\"")},
      {demo, base::cat("on port ", app::servicePort, ", but it is not a ", app::productName, ".")},
      {demo, base::cat("Open with \\u203a ", app::productName)},
  };
  for (const auto& c : cases) {
    EXPECT_NE(c.file.find(c.fact), std::string::npos) << c.fact;
  }
}

}  // namespace
