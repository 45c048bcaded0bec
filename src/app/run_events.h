#pragma once
// The sidecar's stop on quit and restart. Main thread only.

#include "framework/app.h"

namespace velmo {

// Stops the sidecar on the exit request and on the exit; ignores every other run event.
void on_run_event(fw::AppHandle const& app, fw::RunEvent const& event);

// Takes the sidecar out of its slot and kills it, waiting without a time limit until it
// has ended. Does nothing when no sidecar was stored or it was stopped already.
void stop_sidecar(fw::AppHandle const& app);

// Stops the sidecar, gives up the single-instance lock, starts a new copy of the shell
// and ends this one with code 0.
[[noreturn]] void restart_app(fw::AppHandle const& app);

}  // namespace velmo
