#pragma once

#include "framework/context.h"
#include "framework/image.h"

#include <optional>
#include <span>
#include <vector>

namespace velmo {

// The standard icon size of the system, in pixels, across and down.
inline constexpr int system_icon_size = 32;

// The executable's own icon group at the system icon size; nothing when it cannot be
// loaded (also in a build without the icon group).
std::optional<fw::Image> load_default_window_icon();

// The same from a given group and size; a size of zero or below stands for 32.
std::optional<fw::Image> load_window_icon(std::span<fw::IconImage const> group, int width, int height);

// Every image of the group at its own size, smallest first; an image that cannot be
// decoded is left out.
std::vector<fw::Image> load_window_icons(std::span<fw::IconImage const> group);
std::vector<fw::Image> load_default_window_icons();

}  // namespace velmo
