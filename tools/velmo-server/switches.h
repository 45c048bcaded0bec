#pragma once
// What the tests ask of the stand-in sidecar, read from its environment.

#include <cstdint>
#include <optional>
#include <string>

namespace velmo_server {

struct Switches {
    std::string data_dir;                      // VELMO_DATA_DIR: where runtime-port goes
    std::optional<int> parent_pid;             // VELMO_PARENT_PID: end once it is gone
    bool ignore_parent = false;                // VELMO_SERVER_IGNORE_PARENT=1: run until killed
    std::optional<std::string> env_file;       // VELMO_SERVER_ENV_FILE: write the environment there
    long announce_delay_ms = 0;                // VELMO_SERVER_ANNOUNCE_DELAY_MS
    bool no_announce = false;                  // VELMO_SERVER_NO_ANNOUNCE=1
    std::optional<std::string> port_content;   // VELMO_SERVER_PORT_FILE_CONTENT: "{port}" is replaced
    std::optional<int> exit_early;             // VELMO_SERVER_EXIT=<code>: end after the greeting
    bool invalid_utf8 = false;                 // VELMO_SERVER_INVALID_UTF8=1
    std::uint64_t long_line = 0;               // VELMO_SERVER_LONG_LINE=<bytes>: one line that long
    std::uint64_t flood_lines = 0;             // VELMO_SERVER_FLOOD_LINES
    std::uint64_t flood_bytes = 0;             // VELMO_SERVER_FLOOD_BYTES: lines until this many bytes
    std::uint64_t flood_line_bytes = 24;       // VELMO_SERVER_FLOOD_LINE_BYTES, line feed included
    bool flood_after_page = false;             // VELMO_SERVER_FLOOD_AFTER_PAGE=1
    long flood_delay_ms = 0;                   // VELMO_SERVER_FLOOD_DELAY_MS, after the page
    bool exit_after_flood = false;             // VELMO_SERVER_EXIT_AFTER_FLOOD=1
    // VELMO_SERVER_CHUNKS=1: the page loads a script chunk on demand (GET /chunk.js?n=<n>)
    // every 50 ms, as a code-split page loads its parts; each chunk is an empty script.
    bool chunks = false;
    long end_after_page_ms = -1;               // VELMO_SERVER_END_AFTER_PAGE_MS: end, code 0, that long after the first page
};

Switches read_switches();

}  // namespace velmo_server
