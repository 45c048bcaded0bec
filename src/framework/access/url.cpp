#include "framework/access/url.h"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>

namespace fw {

namespace {

struct UriUnref {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};

std::string text_of(char const* s) { return s ? std::string(s) : std::string(); }

void ascii_lower(std::string& s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c); });
}

}  // namespace

bool is_special_scheme(std::string_view scheme)
{
    constexpr std::array<std::string_view, 6> special{"ftp", "file", "http", "https", "ws", "wss"};
    return std::find(special.begin(), special.end(), scheme) != special.end();
}

std::string_view default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws") return "80";
    if (scheme == "https" || scheme == "wss") return "443";
    if (scheme == "ftp") return "21";
    return {};
}

Result<Url> parse_url(std::string_view text)
{
    std::string const input(text);
    // A serialised URL never holds raw spaces or control characters.
    for (unsigned char c : input)
        if (c <= 0x20 || c == 0x7F) return fail("invalid URL");
    GError* error = nullptr;
    // Encoded: components stay percent-encoded, as a browser serialises them.
    std::unique_ptr<GUri, UriUnref> uri(
        g_uri_parse(input.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD), &error));
    if (!uri) {
        std::string message = error ? error->message : "invalid URL";
        if (error) g_error_free(error);
        return fail(std::move(message));
    }

    Url url;
    url.href = input;
    url.protocol = text_of(g_uri_get_scheme(uri.get()));
    ascii_lower(url.protocol);
    url.username = text_of(g_uri_get_user(uri.get()));
    url.password = text_of(g_uri_get_password(uri.get()));
    char const* host = g_uri_get_host(uri.get());
    bool const special = is_special_scheme(url.protocol);
    // "http:host" and "http:///x" are never serialised forms: a special scheme has an
    // authority, and a host in it (an empty one only for file).
    if (special && (!host || (!*host && url.protocol != "file"))) return fail("invalid URL: no host");
    url.hostname = text_of(host);
    if (special) ascii_lower(url.hostname);
    if (url.hostname.find(':') != std::string::npos) url.hostname = fmt::format("[{}]", url.hostname);
    if (int port = g_uri_get_port(uri.get()); port >= 0) url.port = std::to_string(port);
    if (url.port == default_port(url.protocol)) url.port.clear();
    url.pathname = text_of(g_uri_get_path(uri.get()));
    if (url.pathname.empty() && is_special_scheme(url.protocol)) url.pathname.push_back('/');
    url.search = text_of(g_uri_get_query(uri.get()));
    url.hash = text_of(g_uri_get_fragment(uri.get()));
    return url;
}

bool same_origin(Url const& a, Url const& b)
{
    return a.protocol == b.protocol && a.hostname == b.hostname && a.port == b.port;
}

}  // namespace fw
