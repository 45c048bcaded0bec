#pragma once

#include "framework/app.h"
#include "framework/base/error.h"

#include <string>

namespace velmo {

// Shows `path` selected in the desktop's file manager. "路径不存在" when the path cannot
// be queried (missing, not permitted, empty, holding a NUL); else the start error of the
// file manager, if any. Main thread.
fw::Result<void> reveal_in_explorer(fw::AppHandle const& app, std::string const& path);

}  // namespace velmo
