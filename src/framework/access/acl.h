#pragma once
// Access control of page calls: what the message channel asks before any command runs.

#include "framework/access/glob.h"
#include "framework/access/url.h"
#include "framework/access/url_pattern.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// Where a call comes from, as the message channel decides it from the page's address.
struct PageOrigin {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Local;
    Url url;  // the page's address, for Remote

    static PageOrigin local() { return {}; }
    static PageOrigin remote(Url url) { return {Kind::Remote, std::move(url)}; }
};

// Where an access entry admits calls from: the application's own pages, or pages whose
// address matches a pattern.
struct CallerOrigin {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Local;
    std::optional<UrlPattern> pattern;  // Remote

    static CallerOrigin local() { return {}; }
    static CallerOrigin remote(UrlPattern pattern) { return {Kind::Remote, std::move(pattern)}; }

    // Local admits Local only; Remote admits a Remote call whose address matches.
    bool admits(PageOrigin const& origin) const
    {
        if (kind == Kind::Local) return origin.kind == PageOrigin::Kind::Local;
        return origin.kind == PageOrigin::Kind::Remote && pattern->matches(origin.url);
    }
};

// One access entry of an allowed command; copies of the entries that admitted a call
// travel with it, so a command can read its scope.
struct ResolvedCommand {
    CallerOrigin origin;
    std::vector<Glob> window_globs;
    std::vector<Glob> webview_globs;
    std::optional<std::uint64_t> scope;
};

// Read-only once built; any thread.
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
