// Reading an ICO container: its directory, and the image to show at a given size.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace base {

// One entry of an ICO directory. `data` points into the container: a PNG stream or a DIB.
struct IcoImage {
  unsigned width = 0, height = 0;  // in pixels; the directory's 0 means 256
  unsigned bitCount = 0;
  std::string_view data;
  bool isPng() const { return data.starts_with("\x89PNG\r\n\x1A\n"); }
};

// The images of `ico` in directory order, or nothing when it is not an icon container or an
// entry points outside it.
std::optional<std::vector<IcoImage>> icoImages(std::string_view ico);

// The image to draw at `size` pixels: the smallest one at least that large, else the largest;
// among equal sizes the deepest colour. Nothing for an empty list.
std::optional<IcoImage> pickIcoImage(const std::vector<IcoImage>& images, unsigned size);

}  // namespace base
