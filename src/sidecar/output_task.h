#pragma once
// Copies the sidecar's output into the shell log and echoes it, until its channel closes.

#include "framework/base/thread_queue.h"
#include "framework/posix/child_process_event.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velmo {

using SidecarEvent = fw::process::CommandEvent;

struct SidecarOutputTask {
    std::filesystem::path log_path;
    fw::Receiver<SidecarEvent> events;
    // Called on the task's worker once the sidecar's end is logged; may be empty.
    std::function<void()> on_terminated = {};
};

// The task's body, on a worker of the asynchronous runtime. Each event is handled
// completely, log before echo, before the next receive.
void sidecar_output_loop(SidecarOutputTask task);

// Some(n) or None.
std::string debug_optional(std::optional<std::int32_t> value);

}  // namespace velmo
