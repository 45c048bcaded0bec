#pragma once
// The fatal end of the process: a report on standard error and exit code 101.

#include <string_view>

namespace fw {

inline constexpr int fatal_exit_code = 101;

// A start-up failure that leaves no usable application: the report goes to standard
// error and the process ends at once with exit code 101, without clean-up.
[[noreturn]] void fatal_error(std::string_view message);

}  // namespace fw
