#pragma once

#include "framework/base/error.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace fw::posix {

// The whole content of the regular file at `path` (links followed), when it holds at
// most `max` bytes. Never blocks on what is not a regular file: a FIFO, a socket or a
// device fails without being read.
Result<std::string> read_small_regular_file(std::filesystem::path const& path, std::size_t max);

}  // namespace fw::posix
