#pragma once
// The per-user folder that holds the single-instance lock and socket.

#include "framework/error.h"

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace fw::posix {

// Success when `dir` is a directory itself (not a symbolic link), owned by `uid`, that
// neither its group nor others may write to.
Result<void> check_private_dir(std::filesystem::path const& dir, uid_t uid);

// `base`/`name`, created with mode 0700 when missing, then checked as above.
Result<std::filesystem::path> ensure_private_dir(std::filesystem::path const& base, std::string_view name,
                                                 uid_t uid);

// $XDG_RUNTIME_DIR when it is absolute; otherwise /tmp/<identifier>-<uid>, made private
// to this user.
Result<std::filesystem::path> runtime_dir(std::string_view identifier);

}  // namespace fw::posix
