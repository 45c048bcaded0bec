#pragma once
// The launched sidecar as the shell keeps it.

#include "framework/base/error.h"
#include "framework/plugins/process.h"

#include <cstdint>
#include <mutex>
#include <optional>

namespace velmo {

// The sidecar's process (shared with the plug-in's waiter) and the write end of its
// standard input, which the shell never writes. Releasing it without a kill closes
// both and leaves the sidecar running.
class SidecarChild {
public:
    explicit SidecarChild(fw::process::CommandChild child) : m_child(std::move(child)) {}

    std::uint32_t pid() const { return m_child.pid(); }
    // The sidecar alone is killed and waited for; one that had ended is success.
    fw::Result<void> kill() && { return std::move(m_child).kill(); }

private:
    fw::process::CommandChild m_child;
};

// The running sidecar in managed state: filled once by the setup hook, emptied only by
// stop_sidecar, under the lock.
struct SidecarSlot {
    explicit SidecarSlot(SidecarChild launched) : child(std::move(launched)) {}

    std::mutex lock;
    std::optional<SidecarChild> child;
};

}  // namespace velmo
