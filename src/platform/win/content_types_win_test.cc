/*
 * Two threads ask for the content type of an unregistered extension at once, each filling its own
 * slot, read only after the join.
 */
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/content_types.h"

namespace platform {
namespace {

TEST(ContentTypesWin, SystemContentTypeLoadsOnceFromConcurrentCallers) {
  std::string seen[2];
  std::thread first([&] { seen[0] = systemContentType(".no-such-extension-here"); });
  seen[1] = systemContentType(".no-such-extension-here");
  first.join();
  EXPECT_EQ(seen[0], "");
  EXPECT_EQ(seen[1], "");
}

}  // namespace
}  // namespace platform
