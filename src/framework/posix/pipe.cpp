#include "framework/posix/pipe.h"

#include <fcntl.h>

#include <cerrno>

namespace fw::posix {

namespace {

// A process started with a closed standard stream hands out 0, 1 or 2 again.
Result<UniqueFd> above_standard_streams(UniqueFd fd)
{
    if (fd.get() > 2) return fd;
    int const moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return std::unexpected(os_error(errno));
    return UniqueFd(moved);
}

}  // namespace

Result<Pipe> make_pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
    UniqueFd read(fds[0]);
    UniqueFd write(fds[1]);
    return Pipe{FW_TRY(above_standard_streams(std::move(read))), FW_TRY(above_standard_streams(std::move(write)))};
}

}  // namespace fw::posix
