#pragma once
// The declared access rules for the commands a page can call: one manifest per command
// group, each with an allow and a deny permission per command and a default set.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmo {

// The core:app command that answers the version of the application framework.
inline constexpr char const* framework_version_command = "framework_version";

struct PermissionCommands {
    std::vector<std::string> allow;
    std::vector<std::string> deny;

    friend bool operator==(PermissionCommands const&, PermissionCommands const&) = default;
};

struct Permission {
    std::string identifier;
    PermissionCommands commands;
};

// References without a colon name a permission of the same manifest; "<manifest>:<set>"
// names a set of another manifest.
struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;  // in the order written
};

struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission> permissions;  // byte order of the identifier
    std::map<std::string, PermissionSet> other_sets;
};

// Byte order of the manifest key ("__app-acl__" before "core" before "core:app").
using ManifestTable = std::map<std::string, PermissionManifest>;

// The thirteen compiled-in manifests. Builds from fixed data; parses nothing.
ManifestTable build_permission_manifests();

}  // namespace velmo
