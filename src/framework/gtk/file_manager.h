#pragma once

#include "framework/base/error.h"

#include <string>

namespace fw::gtk {

// Asks the desktop's file manager (org.freedesktop.FileManager1 on the session bus) to
// show `path` selected, without waiting for its answer; without one, or when it answers
// with an error, xdg-open opens the containing folder. Main thread.
Result<void> show_item_in_folder(std::string const& path);

}  // namespace fw::gtk
