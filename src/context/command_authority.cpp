#include "context/command_authority.h"

#include <algorithm>

namespace velmo {

namespace {

bool any_matches(std::vector<fw::Glob> const& globs, std::string_view label)
{
    return std::any_of(globs.begin(), globs.end(), [label](fw::Glob const& glob) { return glob.matches(label); });
}

}  // namespace

std::optional<std::vector<fw::ResolvedCommand>> CommandAuthority::check_call(std::string_view key,
                                                                             std::string_view window_label,
                                                                             std::string_view webview_label,
                                                                             fw::PageOrigin const& origin) const
{
    if (auto denied = m_resolved.denied_commands.find(key); denied != m_resolved.denied_commands.end()) {
        for (auto const& entry : denied->second)
            if (entry.origin.admits(origin)) return std::nullopt;
    }
    auto allowed = m_resolved.allowed_commands.find(key);
    if (allowed == m_resolved.allowed_commands.end()) return std::nullopt;

    std::vector<fw::ResolvedCommand> kept;
    for (auto const& entry : allowed->second) {
        bool const label = any_matches(entry.webview_globs, webview_label) || any_matches(entry.window_globs, window_label);
        if (label && entry.origin.admits(origin)) kept.push_back(entry);
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

}  // namespace velmo
