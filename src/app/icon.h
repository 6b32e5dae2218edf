// The program's icon: an ICO holding PNG images at 16, 24, 32, 48, 64, 128 and 256 pixels,
// compiled in from assets/quenlark-companion.ico (drawn from assets/quenlark-companion.svg by
// scripts/make-icon).
#pragma once

#include <string_view>

namespace app {

std::string_view iconBytes();

}  // namespace app
