#pragma once

#include "framework/base/error.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace fw {

// Makes `content` the file at `path`, so that a failure leaves the old file whole: the
// bytes go to a hidden temporary file in the same folder, flushed to disk and renamed
// over the file (a symlink's final target; a replaced file keeps its permission bits and,
// where allowed, its owner). A folder that takes no new file while the file itself is
// writable gets the bytes written over the old ones, but only once the space for all of
// them is reserved. Devices and FIFOs are written where they are. A partial write goes
// on, an interrupted one is tried again. "failed to write whole buffer" when the system
// takes no byte; the system's error otherwise.
Result<void> write_whole_file(std::filesystem::path const& path, std::span<std::uint8_t const> content);

}  // namespace fw
