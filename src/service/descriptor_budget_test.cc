#include "service/descriptor_budget.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using service::DescriptorBudget;

TEST(DescriptorBudget, KeepsAReserveForWhatEndsSoon) {
  const struct {
    std::uint64_t limit;
    std::uint64_t reserve;
  } cases[] = {
      {1024, 128},     // an eighth
      {256, 64},       // at least 64
      {100, 50},       // never more than half
      {524288, 1024},  // at most 1024
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    DescriptorBudget budget(c.limit, 10);
    EXPECT_EQ(budget.reserve(), c.reserve);
    std::vector<DescriptorBudget::Hold> held;
    while (!budget.scarce()) held.push_back(budget.take());
    EXPECT_EQ(10 + held.size() + c.reserve, c.limit);
    held.pop_back();
    EXPECT_FALSE(budget.scarce());
  }
}

// Streams are refused while the reserve is reached; only the first refusal of each episode says
// so, and an episode that starts within a minute of the last line says nothing.
TEST(DescriptorBudget, RefusesStreamsOnceShortAndSaysSoOncePerEpisode) {
  DescriptorBudget budget(256, 0);
  std::vector<DescriptorBudget::Hold> held;
  while (!budget.scarce()) held.push_back(budget.take());
  const auto t0 = DescriptorBudget::Clock::now();
  std::string line;
  EXPECT_FALSE(budget.admitStream(line, t0));
  EXPECT_EQ(line,
            "descriptors are running out (192 of 256 in use): new event streams are refused "
            "until others close");
  const auto episode = [&](DescriptorBudget::Clock::time_point at) {
    held.pop_back();
    std::string admitted;
    EXPECT_TRUE(budget.admitStream(admitted, at));
    EXPECT_EQ(admitted, "");
    held.push_back(budget.take());
    std::string said;
    EXPECT_FALSE(budget.admitStream(said, at));
    return said;
  };
  line.clear();
  EXPECT_FALSE(budget.admitStream(line, t0));
  EXPECT_EQ(line, "");                                    // the same episode
  EXPECT_EQ(episode(t0 + std::chrono::seconds(30)), "");  // swinging about the edge
  EXPECT_EQ(episode(t0 + std::chrono::seconds(59)), "");
  EXPECT_NE(episode(t0 + std::chrono::seconds(61)), "");  // a minute on
  EXPECT_EQ(episode(t0 + std::chrono::seconds(62)), "");
}

TEST(DescriptorBudget, NoLimitRefusesNothing) {
  DescriptorBudget budget(0, 5000);
  std::vector<DescriptorBudget::Hold> held(3000);
  for (auto& h : held) h = budget.take();
  std::string line;
  EXPECT_TRUE(budget.admitStream(line));
  EXPECT_EQ(budget.held(), 3000u);
  held.clear();
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
