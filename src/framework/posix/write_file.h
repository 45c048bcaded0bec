#pragma once

#include "framework/error.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace fw {

// Creates `path`, or truncates it, and writes all of `content` in one pass: a partial
// write goes on, an interrupted one is tried again. "failed to write whole buffer" when
// the system takes no byte; the system's error otherwise. A failed write leaves what it
// wrote.
Result<void> write_whole_file(std::filesystem::path const& path, std::span<std::uint8_t const> content);

}  // namespace fw
