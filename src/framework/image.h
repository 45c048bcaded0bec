#pragma once
// Icon images compiled into a program, turned into the RGBA images the framework shows.
// Needs no display.

#include "framework/context.h"
#include "framework/base/error.h"

#include <cstdint>
#include <span>

namespace fw {

// One image of an icon group: a square PNG of `size` pixels.
struct IconImage {
    std::uint32_t size = 0;
    std::span<std::uint8_t const> png;
};

// The group's image for width by height pixels: the one of exactly that size, else the
// closest larger one (the largest when none is larger) scaled to it. An image without
// alpha comes out opaque. Width and height must lie between 1 and INT32_MAX. Any thread.
Result<Image> decode_icon_group(std::span<IconImage const> group, int width, int height);

}  // namespace fw
