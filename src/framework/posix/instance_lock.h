#pragma once
// The lock that marks the running copy: an exclusive flock on a file. The kernel drops it
// when the holder ends, however it ends, so a crashed copy never blocks the next start.

#include "framework/base/error.h"
#include "framework/posix/unique_fd.h"

#include <filesystem>
#include <optional>

namespace fw::posix {

class InstanceLock {
public:
    // The lock when this process got it; nothing when another holder has it.
    static Result<std::optional<InstanceLock>> try_acquire(std::filesystem::path const& path);

    InstanceLock(InstanceLock&&) noexcept = default;
    InstanceLock& operator=(InstanceLock&&) noexcept = default;

private:
    explicit InstanceLock(UniqueFd fd) : m_fd(std::move(fd)) {}

    // The file stays: unlinking it would let two holders lock different files.
    UniqueFd m_fd;
};

}  // namespace fw::posix
