#pragma once
// Access control of page calls: what the message channel asks before any command runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// Where a call comes from, as the message channel decides it from the page's URI.
struct PageOrigin {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Local;
    std::string url;  // the page's address, for Remote

    static PageOrigin local() { return {}; }
    static PageOrigin remote(std::string url) { return {Kind::Remote, std::move(url)}; }
};

// One access entry that admitted a call; it travels with the call to its command.
// The entry's matching rules stay with the authority; commands only read the scope.
struct ResolvedCommand {
    std::optional<std::uint64_t> scope;
    // Index of the entry in its key's list, in table order.
    std::size_t entry_index = 0;
};

class Authority {
public:
    virtual ~Authority() = default;

    // The entries of `key` that admit the call, in table order; nothing when none does.
    virtual std::optional<std::vector<ResolvedCommand>> check_call(std::string_view key, std::string_view window_label,
                                                                   std::string_view webview_label,
                                                                   PageOrigin const& origin) const = 0;
    virtual bool has_app_manifest() const = 0;
};

}  // namespace fw
