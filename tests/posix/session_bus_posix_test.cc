/*
 * Tries one address with its private bus running and then stopped, so the failure cannot come from
 * a malformed address.
 */
#include "platform/posix/session_bus.h"

#include <gtest/gtest.h>

#include "private_bus.h"

namespace platform::posix {
namespace {

TEST(SessionBusTest, ConnectsToTheBusAtAnAddressAndFailsNamingOneThatDoesNotAnswer) {
  testing_bus::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  auto connected = openSessionBus(bus.address());
  ASSERT_TRUE(connected.ok()) << connected.error().message();
  const char* name = nullptr;
  // The bus itself assigns this name, so getting one shows that it answered.
  EXPECT_GE(sd_bus_get_unique_name(connected.value().get(), &name), 0);

  bus.stop();
  const auto gone = openSessionBus(bus.address());
  ASSERT_FALSE(gone.ok());
  EXPECT_NE(gone.error().message().find(bus.address()), std::string::npos)
      << gone.error().message();
}

}  // namespace
}  // namespace platform::posix
