#pragma once

#include "framework/error.h"

#include <filesystem>
#include <string_view>

namespace fw::posix {

// Opens `path` append-only (created when missing, never truncated), writes every byte
// and closes it again. O_APPEND puts each write at the current end of the file, so
// appends from several threads or processes land whole. Partial writes are continued,
// interrupted ones repeated; a write that makes no progress is an error.
Result<void> append_to_file(std::filesystem::path const& path, std::string_view bytes);

}  // namespace fw::posix
