#pragma once
// A page address split into the components that origin rules and URL patterns look at,
// each in the serialised form a browser gives it (host lower-case, IPv6 in brackets,
// a special scheme's default port left out, its empty path written "/").

#include "framework/base/error.h"

#include <string>
#include <string_view>

namespace fw {

struct Url {
    std::string href;
    std::string protocol;  // without ":"
    std::string username;
    std::string password;
    std::string hostname;
    std::string port;      // decimal, empty when absent or the scheme's default
    std::string pathname;
    std::string search;    // without "?"
    std::string hash;      // without "#"

    friend bool operator==(Url const&, Url const&) = default;
};

// An absolute address; an error for anything a URL parser refuses. Any thread.
Result<Url> parse_url(std::string_view text);

// Scheme, host and port are the same.
bool same_origin(Url const& a, Url const& b);

// http, https, ws, wss, ftp, file: the schemes whose authority and path have fixed rules.
bool is_special_scheme(std::string_view scheme);

// The default port of a special scheme as decimal text, or empty.
std::string_view default_port(std::string_view scheme);

}  // namespace fw
