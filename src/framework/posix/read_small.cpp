#include "framework/posix/read_small.h"

#include "framework/posix/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace fw::posix {

Result<std::string> read_small_regular_file(std::filesystem::path const& path, std::size_t max)
{
    // Checked before the open, so no device is ever opened, and again on the open file,
    // which may have been replaced meanwhile. O_NONBLOCK keeps a FIFO's open from waiting
    // for a writer.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error(errno));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return std::unexpected(os_error(errno));
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(errno));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");

    std::string content(max + 1, '\0');
    std::size_t got = 0;
    while (got < content.size()) {
        ssize_t const n = ::read(fd.get(), content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_error(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > max) return fail("the file is too large");
    content.resize(got);
    return content;
}

}  // namespace fw::posix
