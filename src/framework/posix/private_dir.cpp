#include "framework/posix/private_dir.h"

#include <sys/stat.h>

#include <cerrno>

namespace fw::posix {

namespace {

// mkdir, where an existing directory counts as made.
Result<void> make_one(std::filesystem::path const& dir, int& error)
{
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    error = errno;
    if (error != EEXIST) return std::unexpected(os_error(error));
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(os_error(EEXIST));
}

}  // namespace

Result<void> create_private_directories(std::filesystem::path const& dir)
{
    if (dir.empty()) return std::unexpected(os_error(ENOENT));
    int error = 0;
    auto made = make_one(dir, error);
    if (made || error != ENOENT || dir.parent_path() == dir) return made;
    FW_TRY_VOID(create_private_directories(dir.parent_path()));
    return make_one(dir, error);
}

}  // namespace fw::posix
