#include "context/capability.h"
#include "context/permission_manifests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace velmo {
namespace {

class Manifests : public ::testing::Test {
protected:
    ManifestTable table = build_permission_manifests();

    // Expands a set's references into permission identifiers ("<manifest>/<identifier>").
    std::vector<std::string> expand(std::string const& manifest_key, PermissionSet const& set) const
    {
        std::vector<std::string> out;
        for (auto const& ref : set.permissions) {
            auto colon = ref.rfind(':');
            if (colon == std::string::npos) {
                out.push_back(manifest_key + "/" + ref);
                continue;
            }
            std::string const other = ref.substr(0, colon);
            auto const& manifest = table.at(other);
            EXPECT_EQ(ref.substr(colon + 1), "default");
            for (auto& p : expand(other, *manifest.default_set)) out.push_back(p);
        }
        return out;
    }
};

TEST_F(Manifests, TableHasTheDeclaredShape)
{
    std::vector<std::string> keys;
    std::size_t default_sets = 0, other_sets = 0, commands = 0, permissions = 0;
    for (auto const& [key, manifest] : table) {
        keys.push_back(key);
        default_sets += manifest.default_set.has_value();
        other_sets += manifest.other_sets.size();
        permissions += manifest.permissions.size();
        std::set<std::string> names;
        for (auto const& [id, permission] : manifest.permissions) {
            EXPECT_EQ(id, permission.identifier);
            bool const allow = id.starts_with("allow-");
            ASSERT_TRUE(allow || id.starts_with("deny-")) << id;
            // Exactly one list holds exactly one command: allow for allow-, deny for deny-.
            auto const& used = allow ? permission.commands.allow : permission.commands.deny;
            auto const& unused = allow ? permission.commands.deny : permission.commands.allow;
            EXPECT_EQ(used.size(), 1u) << key << " " << id;
            EXPECT_TRUE(unused.empty()) << key << " " << id;
            names.insert(used.front());
        }
        commands += names.size();
        if (manifest.default_set) {
            EXPECT_EQ(manifest.default_set->identifier, "default");
            EXPECT_EQ(manifest.default_set->description, "");
            for (auto const& ref : manifest.default_set->permissions) EXPECT_FALSE(ref.starts_with("deny-")) << ref;
        }
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"__app-acl__", "core", "core:app", "core:event", "core:image", "core:menu",
                                              "core:path", "core:resources", "core:tray", "core:webview", "core:window",
                                              "dialog", "shell"}));
    EXPECT_EQ(default_sets, 12u);
    EXPECT_EQ(other_sets, 0u);
    EXPECT_EQ(commands, 176u);
    EXPECT_EQ(permissions, 356u);
}

TEST_F(Manifests, OrderAndSpecialCases)
{
    EXPECT_FALSE(table.at("__app-acl__").default_set.has_value());
    EXPECT_EQ(table.at("__app-acl__").permissions.begin()->first, "allow-pick-directory");
    EXPECT_EQ(table.at("__app-acl__").permissions.rbegin()->first, "deny-save-export");

    auto const& core = table.at("core");
    EXPECT_TRUE(core.permissions.empty());
    EXPECT_TRUE(core.other_sets.empty());
    EXPECT_EQ(core.default_set->permissions.size(), 9u);
    EXPECT_EQ(core.default_set->permissions.front(), "core:path:default");

    // Prefixes sort first.
    std::vector<std::string> tray;
    for (auto const& [id, p] : table.at("core:tray").permissions)
        if (id.starts_with("allow-set-icon") || id == "allow-set-menu") tray.push_back(id);
    EXPECT_EQ(tray, (std::vector<std::string>{"allow-set-icon", "allow-set-icon-as-template",
                                              "allow-set-icon-with-as-template", "allow-set-menu"}));

    // A default set keeps its written order.
    EXPECT_EQ(table.at("core:event").default_set->permissions.front(), "allow-listen");
    EXPECT_EQ(table.at("core:event").permissions.begin()->first, "allow-emit");
    EXPECT_EQ(table.at("core:app").permissions.at("allow-framework-version").commands.allow,
              std::vector<std::string>{framework_version_command});

    auto const& dialog = table.at("dialog");
    for (char const* id : {"allow-ask", "allow-confirm", "allow-message"})
        EXPECT_EQ(dialog.permissions.at(id).commands.allow, std::vector<std::string>{"message"});
    EXPECT_EQ(dialog.default_set->permissions, (std::vector<std::string>{"allow-message", "allow-save", "allow-open"}));
    for (auto const& [key, manifest] : table)
        for (auto const& [id, p] : manifest.permissions)
            for (auto const* list : {&p.commands.allow, &p.commands.deny})
                for (auto const& command : *list) EXPECT_TRUE(command != "ask" && command != "confirm") << key << id;
}

TEST_F(Manifests, CoreDefaultsReachNinetyTwoAllowPermissions)
{
    auto const reached = expand("core", *table.at("core").default_set);
    EXPECT_EQ(reached.size(), 92u);
    EXPECT_EQ(std::set<std::string>(reached.begin(), reached.end()).size(), 92u);
    for (auto const& p : reached) {
        EXPECT_NE(p.find("/allow-"), std::string::npos) << p;
        EXPECT_FALSE(p.starts_with("dialog/") || p.starts_with("shell/")) << p;
    }
}

// The written-out table is exactly what the grant resolves to through the manifests.
TEST_F(Manifests, AllowedTableIsTheGrantResolved)
{
    std::vector<std::string> granted = expand("core", *table.at("core").default_set);
    granted.push_back("shell/allow-open");
    for (char const* id : {"allow-pick-directory", "allow-reveal-in-explorer", "allow-save-export"})
        granted.push_back(std::string("__app-acl__/") + id);

    std::set<std::string> keys;
    for (auto const& p : granted) {
        auto const slash = p.find('/');
        std::string const manifest = p.substr(0, slash);
        for (auto const& command : table.at(manifest).permissions.at(p.substr(slash + 1)).commands.allow) {
            if (manifest == "__app-acl__") keys.insert(command);
            else keys.insert("plugin:" + (manifest.starts_with("core:") ? manifest.substr(5) : manifest) + "|" + command);
        }
    }
    auto const written = granted_command_keys();
    EXPECT_EQ(std::vector<std::string>(written.begin(), written.end()), std::vector<std::string>(keys.begin(), keys.end()));
    EXPECT_EQ(written.size(), 96u);
}

}  // namespace
}  // namespace velmo
