#pragma once
// URL patterns in the WHATWG URL Pattern syntax ("http://127.0.0.1:*", "https://*.example/:id"),
// built from a constructor string. A search or hash the text leaves absent or empty, and a
// pathname it leaves absent, empty or "/", match anything. Fixed text is checked and
// percent-encoded per component, not run through a whole URL parser: no IDNA host
// conversion, no dot-segment removal, no ignore-case option. Copies share the compiled form.

#include "framework/base/error.h"
#include "framework/access/url.h"

#include <memory>
#include <string>
#include <string_view>

namespace fw {

class UrlPattern {
public:
    // The pattern string of each component after parsing and the defaults above.
    struct Components {
        std::string protocol, username, password, hostname, port, pathname, search, hash;
    };

    // An error for text the pattern syntax refuses (a bad group, a bad regular
    // expression, a component that is not valid in a URL, no scheme).
    static Result<UrlPattern> parse(std::string_view text);

    // Every component of `url` matches. Any thread.
    bool matches(Url const& url) const;
    std::string const& text() const;
    Components const& components() const;

    struct Compiled;

private:
    explicit UrlPattern(std::shared_ptr<Compiled const> compiled) : m_compiled(std::move(compiled)) {}
    std::shared_ptr<Compiled const> m_compiled;
};

}  // namespace fw
