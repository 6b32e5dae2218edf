#include "app/icon.h"

#include <gtest/gtest.h>

#include "base/ico.h"

namespace app {
namespace {

unsigned be32(std::string_view s, std::size_t at) {
  unsigned v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The tray, Explorer and the "Open with" list pick from these: seven sizes in order, each a PNG
// of its own size with 8-bit RGBA pixels.
TEST(Icon, HoldsSevenRgbaPngsFrom16To256Pixels) {
  const auto images = base::icoImages(iconBytes());
  ASSERT_TRUE(images);
  const unsigned sizes[] = {16, 24, 32, 48, 64, 128, 256};
  ASSERT_EQ(images->size(), std::size(sizes));
  for (std::size_t i = 0; i < images->size(); ++i) {
    const auto& image = (*images)[i];
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(image.width, sizes[i]);
    EXPECT_EQ(image.height, sizes[i]);
    EXPECT_EQ(image.bitCount, 32u);
    ASSERT_TRUE(image.isPng());
    // The IHDR chunk comes first: width, height, bit depth 8, colour type 6 (RGBA).
    ASSERT_GE(image.data.size(), 33u);
    EXPECT_EQ(image.data.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(image.data, 16), sizes[i]);
    EXPECT_EQ(be32(image.data, 20), sizes[i]);
    EXPECT_EQ(image.data[24], 8);
    EXPECT_EQ(image.data[25], 6);
  }
}

}  // namespace
}  // namespace app
