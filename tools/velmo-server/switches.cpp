/*
 * Builds the Switches from the process environment, one variable per field, in a single pass.
 * Unset variables keep the defaults given here, which match those in the struct except where a
 * floor is applied. Numbers are read with strtoll, so text that is not a number reads as 0.
 */
#include "switches.h"

#include <cstdlib>
#include <string_view>

namespace velmo_server {

namespace {

// Keeps unset (nullopt) apart from set but empty, because callers below treat an empty value like
// an unset one.
std::optional<std::string> text(char const* name)
{
    char const* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// Only the exact text "1" turns a flag on, so "true", "yes" or "01" leave it off.
bool flag(char const* name) { return text(name) == "1"; }

// Unset or empty gives the fallback; otherwise strtoll reads leading decimal digits, so "12ms"
// gives 12 and "abc" gives 0.
template<typename T>
T number(char const* name, T fallback)
{
    auto value = text(name);
    if (!value || value->empty()) return fallback;
    return static_cast<T>(std::strtoll(value->c_str(), nullptr, 10));
}

}  // namespace

Switches read_switches()
{
    Switches s;
    s.data_dir = text("VELMO_DATA_DIR").value_or("");
    // An empty value leaves parent_pid unset, which makes wait_for_parent wait forever instead of
    // watching a process.
    if (auto pid = text("VELMO_PARENT_PID"); pid && !pid->empty()) s.parent_pid = std::atoi(pid->c_str());
    s.ignore_parent = flag("VELMO_SERVER_IGNORE_PARENT");
    s.env_file = text("VELMO_SERVER_ENV_FILE");
    s.announce_delay_ms = number<long>("VELMO_SERVER_ANNOUNCE_DELAY_MS", 0);
    s.no_announce = flag("VELMO_SERVER_NO_ANNOUNCE");
    s.port_content = text("VELMO_SERVER_PORT_FILE_CONTENT");
    if (auto code = text("VELMO_SERVER_EXIT"); code && !code->empty()) s.exit_early = std::atoi(code->c_str());
    s.invalid_utf8 = flag("VELMO_SERVER_INVALID_UTF8");
    s.long_line = number<std::uint64_t>("VELMO_SERVER_LONG_LINE", 0);
    s.flood_lines = number<std::uint64_t>("VELMO_SERVER_FLOOD_LINES", 0);
    s.flood_bytes = number<std::uint64_t>("VELMO_SERVER_FLOOD_BYTES", 0);
    s.flood_line_bytes = number<std::uint64_t>("VELMO_SERVER_FLOOD_LINE_BYTES", 24);
    // Lines are at least 16 bytes, so "8" reads as 16; flood() divides flood_bytes by this value,
    // which is never zero after this line.
    if (s.flood_line_bytes < 16) s.flood_line_bytes = 16;
    s.flood_after_page = flag("VELMO_SERVER_FLOOD_AFTER_PAGE");
    s.flood_delay_ms = number<long>("VELMO_SERVER_FLOOD_DELAY_MS", 0);
    s.exit_after_flood = flag("VELMO_SERVER_EXIT_AFTER_FLOOD");
    s.chunks = flag("VELMO_SERVER_CHUNKS");
    // -1 means never end after the page, because run() acts only on values of 0 or more; 0 ends as
    // soon as the first page is served.
    s.end_after_page_ms = number<long>("VELMO_SERVER_END_AFTER_PAGE_MS", -1);
    return s;
}

}  // namespace velmo_server
