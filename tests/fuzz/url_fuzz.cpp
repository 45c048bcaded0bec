// Page addresses and URL patterns. An address that parses is in its serialised form and
// parses again to the same components; the origin decision looks at scheme, host and
// port only; a pattern match agrees with a slow reference wherever the pattern's
// components are plain text and "*" (which is how every pattern of the capability is
// written); the `open` command's check agrees with its default pattern read by hand.
// Input: a pattern, a line feed, an address.
#include "framework/access/page_origin.h"
#include "framework/plugins/process.h"
#include "framework/access/url.h"
#include "framework/access/url_pattern.h"

#include "fuzz_support.h"

#include <array>
#include <optional>

namespace {

using velmo::fuzz::check;

bool is_lower_ascii(std::string_view s)
{
    return std::none_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

void check_url(fw::Url const& url, std::string_view text)
{
    check(url.href == text, "an address keeps its text");
    check(!url.protocol.empty() && is_lower_ascii(url.protocol), "a scheme is there, in lower case");
    if (fw::is_special_scheme(url.protocol)) {
        check(is_lower_ascii(url.hostname), "a special scheme's host is in lower case");
        check(url.pathname.starts_with('/'), "a special scheme's path starts with a slash");
    }
    if (!url.port.empty()) {
        check(url.port.size() <= 5 && url.port.find_first_not_of("0123456789") == std::string::npos &&
                  std::stoul(url.port) <= 65535 && std::to_string(std::stoul(url.port)) == url.port,
              "a port is a decimal number up to 65535");
        check(url.port != fw::default_port(url.protocol), "a scheme's default port is left out");
    }
    auto again = fw::parse_url(url.href);
    check(again && *again == url, "an address parses again to the same components");
}

void check_origin(fw::Url const& url)
{
    auto const rules = fw::default_origin_rules();
    auto const origin = fw::decide_origin(url, rules);
    bool const local = url.protocol == "app" && url.hostname == "localhost";
    check((origin.kind == fw::PageOrigin::Kind::Local) == local, "only the asset address's pages are local");
    if (!local) check(origin.url == url, "a remote origin carries its page");
    // Path, query, fragment and user do not take part.
    fw::Url moved = url;
    moved.pathname = "/elsewhere";
    moved.search = "q";
    moved.hash.clear();
    moved.username = "u";
    check(fw::decide_origin(moved, rules).kind == origin.kind, "only scheme, host and port decide");
}

// A component written in plain text and "*": each "*" any run, the text itself (in the
// form the pattern stores it) exactly. Nothing when the text uses any other syntax, "**"
// included: there the second "*" repeats the first, whose "/" before it becomes optional.
std::optional<bool> reference_component(std::string const& pattern, std::string_view value, bool port)
{
    if (pattern.find("**") != std::string::npos) return std::nullopt;
    for (char c : pattern) {
        bool const plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                           c == '~' || c == '/' || c == '*';
        if (!plain) return std::nullopt;
    }
    // The pieces between the runs, in order.
    std::vector<std::string> pieces{""};
    for (char c : pattern) {
        if (c == '*') pieces.emplace_back();
        else pieces.back().push_back(c);
    }
    if (port)
        for (auto& piece : pieces) {
            if (piece.empty()) continue;
            if (piece.size() > 5) return std::nullopt;
            piece = std::to_string(std::stoul(piece));  // a port is stored without leading zeros
        }
    if (pieces.size() == 1) return value == pieces[0];
    if (!value.starts_with(pieces.front())) return false;
    value.remove_prefix(pieces.front().size());
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
        std::size_t const at = value.find(pieces[i]);
        if (at == std::string_view::npos) return false;
        value.remove_prefix(at + pieces[i].size());
    }
    return value.ends_with(pieces.back());
}

void check_pattern(fw::UrlPattern const& pattern, fw::Url const& url)
{
    auto const& c = pattern.components();
    std::array<std::pair<std::string const*, std::string const*>, 8> const parts{{
        {&c.protocol, &url.protocol}, {&c.username, &url.username}, {&c.password, &url.password},
        {&c.hostname, &url.hostname}, {&c.port, &url.port},         {&c.pathname, &url.pathname},
        {&c.search, &url.search},     {&c.hash, &url.hash},
    }};
    bool const matched = pattern.matches(url);
    bool all_match = true;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto const verdict = reference_component(*parts[i].first, *parts[i].second, i == 4);
        if (verdict && !*verdict) check(!matched, "a component that does not match fails the pattern");
        if (!verdict || !*verdict) all_match = false;
    }
    if (all_match && !matched)
        for (auto const& [component, value] : parts) std::fprintf(stderr, "[%s] on [%s]\n", component->c_str(), value->c_str());
    if (all_match) check(matched, "a pattern whose components all match matches");
}

// ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ read by hand: a word character after the
// prefix, and one more character that is not a line end.
bool reference_open(std::string_view target)
{
    auto word = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
        if (!target.starts_with(prefix)) continue;
        std::string_view const rest = target.substr(prefix.size());
        if (rest.size() >= 2 && word(rest[0]) && (word(rest[1]) || (rest[1] != '\n' && rest[1] != '\r'))) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const input = velmo::fuzz::text_of(data, size);
    std::size_t const cut = input.find('\n');
    std::string_view const pattern_text = input.substr(0, cut);
    std::string_view const address = cut == std::string_view::npos ? input : input.substr(cut + 1);

    static fw::process::Shell const shell(fw::process::default_open_pattern, "/nonexistent/velmo-desktop");
    check(shell.open_allowed(address) == reference_open(address), "the open check agrees with its pattern");

    auto const url = fw::parse_url(address);
    if (url) {
        check_url(*url, address);
        check_origin(*url);
    }
    static std::array<fw::UrlPattern, 2> const capability{*fw::UrlPattern::parse("http://127.0.0.1:*"),
                                                         *fw::UrlPattern::parse("http://localhost:*")};
    auto const pattern = fw::UrlPattern::parse(pattern_text);
    if (pattern) check(pattern->text() == pattern_text, "a pattern keeps its text");
    if (!url) return 0;
    for (auto const& p : capability) check_pattern(p, *url);
    if (pattern) check_pattern(*pattern, *url);
    return 0;
}
