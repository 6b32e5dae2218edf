// An open registry key closes through its registry exactly once, whoever holds it last.
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fakes.h"

namespace platform {
namespace {

using testing_fakes::FakeRegistry;
using Paths = std::vector<std::string>;

TEST(RegistryKey, ClosesOnceWhenItsLastHolderLetsGo) {
  FakeRegistry registry;
  {
    auto made = registry.createKey("A");
    ASSERT_TRUE(made.ok());
    RegistryKey moved(std::move(*made));
    EXPECT_FALSE(*made);
    RegistryKey assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved);
    EXPECT_TRUE(assigned);
    EXPECT_EQ(registry.closed, Paths{});  // nothing closed by the holders it left

    auto other = registry.createKey("B");
    ASSERT_TRUE(other.ok());
    assigned = std::move(*other);  // the key it held closes now
    EXPECT_EQ(registry.closed, Paths{"A"});
  }
  EXPECT_EQ(registry.closed, (Paths{"A", "B"}));

  auto key = registry.createKey("C");
  ASSERT_TRUE(key.ok());
  key->reset();
  key->reset();
  EXPECT_FALSE(*key);
  EXPECT_EQ(registry.closed, (Paths{"A", "B", "C"}));
}

}  // namespace
}  // namespace platform
