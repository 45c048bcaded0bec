#pragma once
// Starting a helper program of the desktop without waiting for it.

#include "framework/base/error.h"

#include <string>
#include <vector>

namespace fw {

// Starts `program` (searched on PATH) with `args`, no shell, inheriting environment,
// working directory and standard streams and no other descriptor; reaped by a thread of
// its own, never waited
// for. "program not found" when PATH holds no such program, else the system's error.
Result<void> start_program(std::string const& program, std::vector<std::string> const& args);

}  // namespace fw
