#pragma once

#include "framework/app.h"

namespace velmo {

// Stops the sidecar on the exit request and on the exit; ignores every other run event.
void on_run_event(fw::AppHandle const& app, fw::RunEvent const& event);

}  // namespace velmo
