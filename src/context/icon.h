#pragma once

#include "framework/context.h"

#include <optional>

namespace velmo {

// The executable's own icon group at the system icon size; nothing when it cannot be
// loaded (also in a build without the icon group).
std::optional<fw::Image> load_default_window_icon();

}  // namespace velmo
