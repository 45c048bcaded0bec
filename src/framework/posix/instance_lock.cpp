#include "framework/posix/instance_lock.h"

#include "framework/base/paths.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>

#include <cerrno>

namespace fw::posix {

Result<std::optional<InstanceLock>> InstanceLock::try_acquire(std::filesystem::path const& path)
{
    // Close-on-exec: a restarted copy or a child must not inherit the lock.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        auto const err = os_error(errno);
        return fail(fmt::format("cannot open the lock file {}: {}", path_to_text(path), err.message));
    }
    int rc = 0;
    do rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno == EWOULDBLOCK) return std::optional<InstanceLock>();
        auto const err = os_error(errno);
        return fail(fmt::format("cannot lock {}: {}", path_to_text(path), err.message));
    }
    return std::optional<InstanceLock>(InstanceLock(std::move(fd)));
}

}  // namespace fw::posix
