#include "app/run_events.h"

#include "sidecar/sidecar_child.h"

#include "framework/plugins/single_instance.h"

#include <mutex>
#include <variant>

namespace velmo {

void on_run_event(fw::AppHandle const& app, fw::RunEvent const& event)
{
    if (std::holds_alternative<fw::run_event::ExitRequested>(event) || std::holds_alternative<fw::run_event::Exit>(event))
        stop_sidecar(app);
}

void stop_sidecar(fw::AppHandle const& app)
{
    auto* slot = app.try_state<SidecarSlot>();
    if (!slot) return;
    // The lock is held across the kill and the wait, so a second stop finds the slot empty.
    std::lock_guard lock(slot->lock);
    if (!slot->child) return;
    SidecarChild child = std::move(*slot->child);
    slot->child.reset();
    (void)std::move(child).kill();
}

void restart_app(fw::AppHandle const& app)
{
    stop_sidecar(app);
    fw::single_instance::release(app);
    app.restart();
}

}  // namespace velmo
