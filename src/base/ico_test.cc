/*
 * Tests the icon reader on containers built in memory by a helper that writes the header, the
 * directory and then the payloads. The cases read the fields back, refuse broken or foreign
 * containers, and choose an image by size. Short texts serve as payloads, since the reader does
 * not decode them.
 */
#include "base/ico.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace base {
namespace {

// An ICO with one directory entry per (width, bitCount, payload), payloads laid out in order.
std::string ico(const std::vector<std::tuple<unsigned, unsigned, std::string>>& entries) {
  auto le16 = [](std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8 & 0xFF);
  };
  auto le32 = [&](std::string& s, std::uint32_t v) {
    le16(s, v & 0xFFFF);
    le16(s, v >> 16);
  };
  std::string out;
  le16(out, 0);
  le16(out, 1);
  le16(out, static_cast<unsigned>(entries.size()));
  // The first payload starts after the header and the whole directory: at 22 for one image, at 38
  // for two.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
  std::string data;
  for (const auto& [width, bits, payload] : entries) {
    // One byte cannot hold 256, so 0 stands for it. The images are square: the same byte is
    // written again as the height.
    out += static_cast<char>(width == 256 ? 0 : width);
    out += static_cast<char>(width == 256 ? 0 : width);
    out += std::string(2, '\0');  // palette size, reserved
    le16(out, 1);                 // planes
    le16(out, bits);
    le32(out, static_cast<std::uint32_t>(payload.size()));
    le32(out, offset);
    offset += static_cast<std::uint32_t>(payload.size());
    data += payload;
  }
  return out + data;
}

TEST(Ico, ReadsTheDirectory) {
  // Only the first payload begins with the PNG signature, so isPng is seen to give both answers.
  const std::string bytes = ico({{16, 32, "\x89PNG\r\n\x1A\nsmall"}, {256, 32, "big"}});
  const auto images = icoImages(bytes);
  ASSERT_TRUE(images);
  ASSERT_EQ(images->size(), 2u);
  EXPECT_EQ((*images)[0].width, 16u);
  EXPECT_TRUE((*images)[0].isPng());
  EXPECT_EQ((*images)[0].data, "\x89PNG\r\n\x1A\nsmall");
  EXPECT_EQ((*images)[1].width, 256u);  // stored as 0
  EXPECT_EQ((*images)[1].height, 256u);
  EXPECT_EQ((*images)[1].data, "big");
  EXPECT_FALSE((*images)[1].isPng());
}

TEST(Ico, RefusesWhatIsNotAnIconOrPointsOutsideIt) {
  std::string pastTheEnd = ico({{16, 32, "abc"}});
  // The entry still claims 3 bytes at offset 22, but the container now ends after 24.
  pastTheEnd.pop_back();
  std::string cursor = ico({{16, 32, "abc"}});
  cursor[2] = 2;  // type 2: a cursor
  // The binary cases give their lengths because a string made from the bare literal would end at
  // its first zero byte.
  const std::string cases[] = {
      "",
      std::string("\0\0\1\0", 4),
      std::string("\0\0\1\0\0\0", 6),  // no images
      std::string("\0\0\1\0\1\0", 6),  // one image, no directory entry
      pastTheEnd,
      cursor,
  };
  for (const auto& c : cases) EXPECT_FALSE(icoImages(c)) << testing::PrintToString(c);
}

TEST(Ico, PicksTheSmallestImageThatFillsTheSize) {
  // Two images are 32 wide and differ in depth, so sizes 20 and 32 also check that the deeper one
  // wins, although it comes later in the directory.
  const std::string bytes = ico({{16, 32, "a"}, {32, 8, "b"}, {32, 32, "c"}, {48, 32, "d"}});
  const auto images = icoImages(bytes);  // views into `bytes`
  ASSERT_TRUE(images);
  const struct {
    unsigned size;
    std::string_view data;
  } cases[] = {{1, "a"}, {16, "a"}, {20, "c"}, {32, "c"}, {40, "d"}, {200, "d"}};
  for (const auto& c : cases) EXPECT_EQ(pickIcoImage(*images, c.size)->data, c.data) << c.size;
  EXPECT_FALSE(pickIcoImage({}, 16));
}

}  // namespace
}  // namespace base
