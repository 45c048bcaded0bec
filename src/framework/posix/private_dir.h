#pragma once

#include "framework/base/error.h"

#include <filesystem>

namespace fw::posix {

// Creates `dir` and every missing parent with mode 0700, so that what the shell keeps
// there (its log, the sidecar's port, the single-instance socket) is this user's alone.
// An existing directory is success and keeps its mode; anything else in its place is
// the system's error.
Result<void> create_private_directories(std::filesystem::path const& dir);

}  // namespace fw::posix
