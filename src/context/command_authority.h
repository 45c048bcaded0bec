#pragma once
// The command authority: which page may call which command, decided before any command
// code runs.

#include "context/permission_manifests.h"

#include "framework/access/acl.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velmo {

// Command key to its access entries, in byte order of the key.
using CommandTable = std::map<std::string, std::vector<fw::ResolvedCommand>, std::less<>>;

struct ScopeValues {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

// What the capability resolves to.
struct ResolvedAccess {
    CommandTable allowed_commands;
    CommandTable denied_commands;
    std::map<std::uint64_t, ScopeValues> command_scopes;
    std::map<std::string, ScopeValues> global_scopes;
    bool has_app_manifest = false;
};

class CommandAuthority final : public fw::Authority {
public:
    CommandAuthority(ManifestTable manifests, ResolvedAccess resolved)
        : m_manifests(std::move(manifests)), m_resolved(std::move(resolved))
    {
    }

    std::optional<std::vector<fw::ResolvedCommand>> check_call(std::string_view key, std::string_view window_label,
                                                               std::string_view webview_label,
                                                               fw::PageOrigin const& origin) const override;
    bool has_app_manifest() const override { return m_resolved.has_app_manifest; }

    // Held unchanged; the call check does not read them.
    ManifestTable const& manifests() const { return m_manifests; }
    ResolvedAccess const& resolved() const { return m_resolved; }

private:
    ManifestTable m_manifests;
    ResolvedAccess m_resolved;
};

}  // namespace velmo
