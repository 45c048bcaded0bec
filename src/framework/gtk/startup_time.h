#pragma once
// The X11 startup-notification id may carry the time of the user action that started the
// program, as a "_TIME<timestamp>" suffix. Presenting with that time lets the window
// manager's focus-stealing prevention accept the request. Pure logic, no toolkit.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace fw::gtk {

inline std::optional<std::uint32_t> startup_id_time(std::string_view id)
{
    auto const at = id.rfind("_TIME");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view const digits = id.substr(at + 5);
    std::uint32_t time = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
    if (ec != std::errc{} || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return time;
}

}  // namespace fw::gtk
