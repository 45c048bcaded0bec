#include "framework/posix/append.h"

#include "framework/posix/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace fw::posix {

std::optional<std::uintmax_t> regular_file_size(std::filesystem::path const& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uintmax_t>(st.st_size);
}

Result<void> append_to_file(std::filesystem::path const& path, std::string_view bytes)
{
    // O_NONBLOCK: a FIFO's open would wait for a reader and its writes for one that reads.
    // The file's kind is taken from the open file, which no rename can swap meanwhile.
    // A regular file ignores the flag.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(os_error(errno));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(errno));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    while (!bytes.empty()) {
        ssize_t const n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_error(errno));
        if (n == 0) return std::unexpected(os_error(EIO));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace fw::posix
