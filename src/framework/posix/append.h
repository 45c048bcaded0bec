#pragma once

#include "framework/base/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace fw::posix {

// The size of the regular file at `path` from one stat(2); nothing when it is missing,
// cannot be examined or is not a regular file (as std::filesystem::file_size fails then).
std::optional<std::uintmax_t> regular_file_size(std::filesystem::path const& path);

// Opens `path` append-only (created when missing, with mode 0600: the sidecar's output
// is for this user alone; never truncated), writes every byte and closes it again.
// O_APPEND puts each write at the current end of the file, so appends from several
// threads or processes land whole. Partial writes are continued, interrupted ones
// repeated; a write that makes no progress is an error. Only a regular file (links
// followed) is written: a FIFO, a socket, a device or a folder at `path` is an error, and
// neither the open nor anything else waits on it.
Result<void> append_to_file(std::filesystem::path const& path, std::string_view bytes);

}  // namespace fw::posix
