#include "service/origin_gate.h"

#include <gtest/gtest.h>

namespace service {
namespace {

TEST(IsAllowedOrigin, Table) {
  const struct {
    std::string_view origin;
    bool allowed;
  } cases[] = {
      {"https://quenlark.example", true},
      {"https://www.quenlark.example", true},
      {"https://plix.quenlark.example", true},
      {"http://localhost:5173", true},
      {"http://127.0.0.1:8080", true},
      {"http://localhost:", true},
      {"http://127.0.0.1:", true},
      {"", false},
      {"http://localhost", false},
      {"https://localhost:5173", false},
      {"http://LOCALHOST:5173", false},
      {"http://[::1]:5173", false},
      {"null", false},
      {"https://Quenlark.example", false},
      {"https://quenlark.example/", false},
      {"http://quenlark.example", false},
      {"https://quenlark.example.evil", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAllowedOrigin(c.origin), c.allowed) << c.origin;
}

}  // namespace
}  // namespace service
