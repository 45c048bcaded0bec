#pragma once

#include "framework/app.h"

namespace velmo {

// The setup hook: once, on the main thread, when the event loop starts.
fw::Result<void> setup_shell(fw::AppHandle const& app);

}  // namespace velmo
