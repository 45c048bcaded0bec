#include "framework/posix/write_file.h"

#include "framework/posix/unique_fd.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace fw {

Result<void> write_whole_file(std::filesystem::path const& path, std::span<std::uint8_t const> content)
{
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(os_error(errno));
    posix::UniqueFd file(fd);

    while (!content.empty()) {
        ssize_t const n = ::write(file.get(), content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (n == 0) return fail("failed to write whole buffer");
        content = content.subspan(static_cast<std::size_t>(n));
    }
    // A file system that reports a lost write only at close (NFS, a full quota) must not
    // be answered as saved.
    if (::close(file.release()) != 0 && errno != EINTR) return std::unexpected(os_error(errno));
    return {};
}

}  // namespace fw
