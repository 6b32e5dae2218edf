#include "base/local_time.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// The C library's mktime() reads the same zone, so it must turn each local time back into the
// instant it came from, and it recomputes the weekday and the day of the year independently.
TEST(LocalTime, AgreesWithTheCLibrary) {
  const std::time_t instants[] = {0, 951825600 /* 2000-02-29 12:00 UTC */, 1719835200,
                                  1735689599 /* 2024-12-31 23:59:59 UTC */, std::time(nullptr)};
  for (const std::time_t t : instants) {
    const std::tm local = localTime(t);
    std::tm back = local;
    EXPECT_EQ(std::mktime(&back), t) << t;
    EXPECT_EQ(back.tm_wday, local.tm_wday) << t;
    EXPECT_EQ(back.tm_yday, local.tm_yday) << t;
  }
}

}  // namespace
}  // namespace base
