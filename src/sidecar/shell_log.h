#pragma once
// The shell log: `logs/sidecar.log` in the data directory, rotated to `sidecar.log.1`
// once it has grown past 5 MiB. Nothing is kept open or buffered between records, and
// every error is swallowed: the shell runs on without a log. Only a regular file is
// written; a FIFO or a device at the log's path never holds a writer up.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmo {

inline constexpr std::uintmax_t log_rotate_above = 5 * 1024 * 1024;

// Creates `logs` in the data directory, writes the banner and returns the log path.
// Never fails.
std::filesystem::path open_shell_log(std::filesystem::path const& data_dir);

// One time-stamped line of the shell's own. Never fails. Any thread.
void log_line(std::filesystem::path const& log_path, std::string_view message);

// Rotates a log larger than 5 MiB, then appends `bytes` as they are. Never fails. Any
// thread: within the process, size check, rotation and append run one caller at a time.
void append_log(std::filesystem::path const& log_path, std::string_view bytes);

// Whole seconds since 1970-01-01 UTC, truncated; 0 for a clock before 1970.
std::int64_t unix_seconds(std::chrono::system_clock::time_point now);

// "YYYY-MM-DD hh:mm:ssZ" in UTC, from days counted in the proleptic Gregorian calendar.
std::string utc_timestamp(std::int64_t unix_seconds);

// "<time stamp> [shell] <message>\n".
std::string shell_log_line(std::int64_t unix_seconds, std::string_view message);

}  // namespace velmo
