// An icon file's images as the status notifier item hands them to the panel: ARGB32 pixels.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform::posix {

struct Pixmap {
  int width = 0, height = 0;
  // Four bytes a pixel, alpha then red, green and blue, rows top to bottom without padding: the
  // byte order the item's IconPixmap carries, whatever the machine's own.
  std::string argb;
};

// Every PNG image of the ICO container `ico`, decoded, in directory order; images of another
// kind are passed over. An error when there is none or one does not decode.
base::Result<std::vector<Pixmap>> icoPixmaps(std::string_view ico);

}  // namespace platform::posix
