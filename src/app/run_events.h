#pragma once

#include "framework/app.h"

namespace velmo {

// Stops the sidecar on the exit request and on the exit; ignores every other run event.
void on_run_event(fw::AppHandle const& app, fw::RunEvent const& event);

}  // namespace velmo

namespace velmo {

// Stops the sidecar, gives up the single-instance lock and starts a new copy; this
// process ends with exit code 0. Main thread.
[[noreturn]] void restart_app(fw::AppHandle const& app);

}  // namespace velmo
