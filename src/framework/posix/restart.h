#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fw {

// This process's whole command line, program first, read from /proc/self/cmdline.
std::vector<std::string> command_line();

// The same less the first.
std::vector<std::string> current_arguments();

// Starts `executable` with `arguments`, inheriting environment, working directory and
// standard streams, without waiting for it. Failures are reported on standard error only.
void restart_process(std::filesystem::path const& executable, std::vector<std::string> const& arguments);

}  // namespace fw
