#include "framework/posix/runtime_dir.h"

#include "framework/paths.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace fw::posix {

Result<void> check_private_dir(std::filesystem::path const& dir, uid_t uid)
{
    std::string const text = path_to_text(dir);
    struct stat st {};
    // lstat: a link planted by someone else must not lead us elsewhere.
    if (::lstat(dir.c_str(), &st) != 0) {
        auto const err = os_error(errno);
        return fail(fmt::format("the runtime folder {} cannot be read: {}", text, err.message));
    }
    if (!S_ISDIR(st.st_mode)) return fail(fmt::format("the runtime folder {} is not a directory", text));
    if (st.st_uid != uid) return fail(fmt::format("the runtime folder {} belongs to another user", text));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fail(fmt::format("the runtime folder {} may be written by other users", text));
    return {};
}

Result<std::filesystem::path> ensure_private_dir(std::filesystem::path const& base, std::string_view name,
                                                 uid_t uid)
{
    std::filesystem::path dir = base / std::string(name);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        auto const err = os_error(errno);
        return fail(fmt::format("cannot create the runtime folder {}: {}", path_to_text(dir), err.message));
    }
    FW_TRY_VOID(check_private_dir(dir, uid));
    return dir;
}

Result<std::filesystem::path> runtime_dir(std::string_view identifier)
{
    if (char const* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/') return std::filesystem::path(xdg);
    uid_t const uid = ::geteuid();
    return ensure_private_dir("/tmp", fmt::format("{}-{}", identifier, uid), uid);
}

}  // namespace fw::posix
