#pragma once
// The process plug-in: child processes and sidecars, and the page command `open`.

#include "framework/plugin.h"

#include <memory>
#include <regex>

namespace fw::process {

// Registered in managed state at initialisation.
class Shell {
public:
    explicit Shell(std::string open_pattern);
    // True when `target` may be opened by the page command `open`.
    bool open_allowed(std::string_view target) const;

private:
    std::regex m_open;
};

// The default pattern, also used when the plug-in has no settings entry.
inline constexpr char const* default_open_pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

std::unique_ptr<Plugin> init();

}  // namespace fw::process
