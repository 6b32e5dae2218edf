/*
 * Turns an ICO container into pixel buffers: icoPixmaps passes its PNG images to decodePng, which
 * runs libpng's simplified read in two steps, header first and pixels second. One PNG that fails
 * to decode fails the whole call, and the pixmaps decoded before it are dropped.
 */
#include "platform/posix/icon_pixmaps.h"

#include <png.h>

#include "base/ico.h"
#include "base/text.h"

namespace platform::posix {
namespace {

base::Result<Pixmap> decodePng(std::string_view png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    return base::Error(base::cat("cannot read a PNG image: ", image.message));
  }
  // The simplified API lays ARGB out byte by byte, the order the bus wants.
  image.format = PNG_FORMAT_ARGB;
  Pixmap pixmap{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  // The size depends on the format set above: at four bytes a pixel, 16 by 16 takes 1024 bytes.
  pixmap.argb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixmap.argb.data(), 0, nullptr)) {
    // Copied before the free, so the error does not rely on a released image.
    const std::string why = image.message;
    png_image_free(&image);
    return base::Error(base::cat("cannot decode a PNG image: ", why));
  }
  return pixmap;
}

}  // namespace

base::Result<std::vector<Pixmap>> icoPixmaps(std::string_view ico) {
  const auto images = base::icoImages(ico);
  if (!images) return base::Error("not an icon file");
  std::vector<Pixmap> pixmaps;
  for (const base::IcoImage& image : *images) {
    if (!image.isPng()) continue;
    auto decoded = decodePng(image.data);
    if (!decoded) return decoded.error();
    pixmaps.push_back(std::move(decoded.value()));
  }
  if (pixmaps.empty()) return base::Error("the icon holds no PNG image");
  return pixmaps;
}

}  // namespace platform::posix
