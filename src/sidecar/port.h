#pragma once
// The port that the sidecar announces in `runtime-port`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace velmo {

inline constexpr std::chrono::milliseconds port_wait_limit{40'000};
inline constexpr std::chrono::milliseconds port_retry_pause{250};
inline constexpr std::uint16_t fallback_port = 45321;
// A port with any white space a writer might add fits many times over.
inline constexpr std::size_t max_port_file_size = 256;

// The file's whole content: valid UTF-8; Unicode White_Space trimmed at both ends; one
// optional plus sign; then decimal digits only, 1 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view content);

// One try: read and parse the file (a regular file of at most max_port_file_size bytes),
// then open and close a connection to the port.
std::optional<std::uint16_t> try_announced_port(std::filesystem::path const& port_file);

// Tries at once and again after each pause, until a port is announced, or returns the
// fallback at the first failed try that ends at or after the limit (monotonic clock).
// Blocks the calling thread; never fails.
std::uint16_t wait_for_port(std::filesystem::path const& port_file,
                            std::chrono::milliseconds limit = port_wait_limit);

}  // namespace velmo
