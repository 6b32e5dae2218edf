/*
 * Reads an icon container's directory into views of its images and chooses one for a size. le16
 * and le32 read little-endian numbers without checking bounds, so icoImages tests the length
 * before it calls them. The images point into the caller's bytes, which must outlive them and the
 * one pickIcoImage returns.
 */
#include "base/ico.h"

namespace base {
namespace {

unsigned le16(std::string_view s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}

std::uint32_t le32(std::string_view s, std::size_t at) {
  return le16(s, at) | static_cast<std::uint32_t>(le16(s, at + 2)) << 16;
}

}  // namespace

std::optional<std::vector<IcoImage>> icoImages(std::string_view ico) {
  // ICONDIR: reserved 0, type 1 (icon), count; then one 16-byte ICONDIRENTRY per image.
  constexpr std::size_t kHead = 6, kEntry = 16;
  if (ico.size() < kHead || le16(ico, 0) != 0 || le16(ico, 2) != 1) return std::nullopt;
  const unsigned count = le16(ico, 4);
  if (count == 0 || ico.size() < kHead + count * kEntry) return std::nullopt;
  std::vector<IcoImage> images;
  images.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t e = kHead + i * kEntry;
    const auto width = static_cast<unsigned char>(ico[e]);
    const auto height = static_cast<unsigned char>(ico[e + 1]);
    const std::uint32_t size = le32(ico, e + 8), offset = le32(ico, e + 12);
    // Compared by subtraction because offset + size could wrap in 32 bits. In a container of 25
    // bytes with offset 22, size 3 passes and size 4 does not.
    if (offset > ico.size() || size > ico.size() - offset || size == 0) return std::nullopt;
    images.push_back({width == 0 ? 256u : width, height == 0 ? 256u : height, le16(ico, e + 6),
                      ico.substr(offset, size)});
  }
  return images;
}

std::optional<IcoImage> pickIcoImage(const std::vector<IcoImage>& images, unsigned size) {
  const IcoImage* best = nullptr;
  auto better = [size](const IcoImage& a, const IcoImage& b) {
    const bool aFits = a.width >= size, bFits = b.width >= size;
    if (aFits != bFits) return aFits;
    // For size 20, 32 beats 16 as the only one that fits, then beats 48 as the narrower fit. For
    // size 200 none fits and 48 wins.
    if (a.width != b.width) return aFits ? a.width < b.width : a.width > b.width;
    return a.bitCount > b.bitCount;
  };
  for (const auto& image : images) {
    if (!best || better(image, *best)) best = &image;
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace base
