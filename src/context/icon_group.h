#pragma once

#include "framework/image.h"

#include <span>

namespace velmo {

// The icon group compiled into the executable: 16, 24, 32, 48, 64 and 256 px PNGs.
// Empty in a build linked with the variant without icons.
std::span<fw::IconImage const> embedded_icon_group();

}  // namespace velmo
