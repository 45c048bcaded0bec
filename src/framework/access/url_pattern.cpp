#include "framework/access/url_pattern.h"

#include "framework/access/url_pattern_syntax.h"

#include <fmt/format.h>
#include <glib.h>

#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace fw {

namespace syntax = url_pattern_syntax;

namespace {

struct RegexUnref {
    void operator()(GRegex* regex) const { g_regex_unref(regex); }
};

// How one component is matched: most components here are "*" or one fixed text, and
// those never reach the regular expression. The expression runs on PCRE (through GLib),
// whose matcher keeps its backtracking on the heap and gives up after a bounded number of
// steps: an address of any length cannot exhaust the stack or hold a thread for long,
// and an undecided match does not admit.
struct ComponentMatcher {
    enum class Kind { Any, Exact, Wildcards, Regex };
    Kind kind = Kind::Any;
    std::string exact;
    // Wildcards: fixed texts with a run of anything between each two.
    std::vector<std::string> pieces;
    std::shared_ptr<GRegex> regex;

    bool matches(std::string const& value) const
    {
        switch (kind) {
        case Kind::Any: return true;
        case Kind::Exact: return value == exact;
        case Kind::Wildcards: return wildcards_match(value);
        case Kind::Regex:
            return g_regex_match_full(regex.get(), value.data(), static_cast<gssize>(value.size()), 0,
                                      GRegexMatchFlags(0), nullptr, nullptr);
        }
        return false;
    }

    // Each middle piece at its first place after the one before: a later place would only
    // leave less room for the rest. One pass, whatever the number of runs.
    bool wildcards_match(std::string_view value) const
    {
        if (value.size() < pieces.front().size() + pieces.back().size()) return false;
        if (!value.starts_with(pieces.front()) || !value.ends_with(pieces.back())) return false;
        value = value.substr(pieces.front().size(), value.size() - pieces.front().size() - pieces.back().size());
        for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
            std::size_t const at = value.find(pieces[i]);
            if (at == std::string_view::npos) return false;
            value.remove_prefix(at + pieces[i].size());
        }
        return true;
    }
};

// Fixed text and full wildcards only: the pieces between the wildcards, or nothing when
// the parts need an expression. A wildcard's prefix and suffix are fixed text too; a
// modifier on a bare wildcard ("**", "*?") changes nothing it matches.
std::optional<std::vector<std::string>> wildcard_pieces(std::vector<syntax::Part> const& parts)
{
    std::vector<std::string> pieces{""};
    for (auto const& part : parts) {
        bool const bare = part.prefix.empty() && part.suffix.empty();
        if (part.type == syntax::PartType::FixedText && part.modifier == syntax::Modifier::None) {
            pieces.back() += part.value;
        } else if (part.type == syntax::PartType::FullWildcard && (bare || part.modifier == syntax::Modifier::None)) {
            pieces.back() += part.prefix;
            pieces.push_back(part.suffix);
        } else {
            return std::nullopt;
        }
    }
    return pieces;
}

// The groups of the pattern syntax's regular expressions are ECMAScript's: "(?:", "(?=",
// "(?!", "(?<=" and "(?<!". PCRE would take more ("(?x)", "(?>"), which the syntax refuses.
bool ecmascript_groups(std::string_view regexp)
{
    bool in_class = false;
    for (std::size_t i = 0; i < regexp.size(); ++i) {
        char const c = regexp[i];
        if (c == '\\') ++i;
        else if (in_class) in_class = c != ']';
        else if (c == '[') in_class = true;
        else if (c == '(') {
            std::string_view const rest = regexp.substr(i + 1);
            if (!(rest.starts_with("?:") || rest.starts_with("?=") || rest.starts_with("?!") || rest.starts_with("?<=") ||
                  rest.starts_with("?<!")))
                return false;
        }
    }
    return true;
}

// The steps PCRE may take for one match before it gives up (its own default is ten
// million); a component of a real address needs a few hundred.
constexpr char const* match_limit = "(*LIMIT_MATCH=1000000)";

std::string ascii_lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// Percent-encodes every byte that is not printable ASCII or that `extra` names.
std::string percent_encode(std::string const& value, std::string_view extra)
{
    std::string out;
    for (unsigned char c : value) {
        if (c <= 0x20 || c >= 0x7F || extra.find(static_cast<char>(c)) != std::string_view::npos)
            out += fmt::format("%{:02X}", c);
        else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

Result<std::string> canonical_protocol(std::string const& value)
{
    for (std::size_t i = 0; i < value.size(); ++i) {
        char const c = value[i];
        bool const alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool const other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!(alpha || (i > 0 && other))) return fail(fmt::format("invalid scheme `{}` in URL pattern", value));
    }
    return ascii_lower(value);
}

Result<std::string> canonical_hostname(std::string const& value)
{
    for (unsigned char c : value)
        if (c <= 0x20 || c >= 0x7F || std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos)
            return fail(fmt::format("invalid host `{}` in URL pattern", value));
    return ascii_lower(value);
}

Result<std::string> canonical_ipv6_hostname(std::string const& value)
{
    for (char c : value)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '[' && c != ']' && c != ':')
            return fail(fmt::format("invalid IPv6 host `{}` in URL pattern", value));
    return ascii_lower(value);
}

Result<std::string> canonical_port(std::string const& value)
{
    if (value.empty()) return value;
    unsigned long port = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return fail(fmt::format("invalid port `{}` in URL pattern", value));
        port = port * 10 + static_cast<unsigned long>(c - '0');
        if (port > 65535) return fail(fmt::format("invalid port `{}` in URL pattern", value));
    }
    return std::to_string(port);
}

syntax::Encoder encoder_for(std::string_view component, bool special)
{
    if (component == "protocol") return canonical_protocol;
    if (component == "hostname") return canonical_hostname;
    if (component == "port") return canonical_port;
    std::string_view extra;
    if (component == "username" || component == "password") extra = "\"#<>?`{}/:;=@[\\]^|";
    else if (component == "pathname") extra = special ? "\"#<>?`{}" : "";
    else if (component == "search") extra = special ? "\"#<>'" : "\"#<>";
    else if (component == "hash") extra = "\"<>`";
    return [extra](std::string const& value) -> Result<std::string> { return percent_encode(value, extra); };
}

Result<ComponentMatcher> compile_component(std::string const& text, syntax::Encoder const& encode,
                                           syntax::Options const& options)
{
    auto const input = FW_TRY(syntax::decode_utf8(text));
    auto const parts = FW_TRY(syntax::parse_pattern_string(input, options, encode));
    ComponentMatcher matcher;
    if (parts.size() == 1 && parts[0].type == syntax::PartType::FullWildcard && parts[0].prefix.empty() &&
        parts[0].suffix.empty() && parts[0].modifier == syntax::Modifier::None)
        return matcher;
    if (parts.empty() || (parts.size() == 1 && parts[0].type == syntax::PartType::FixedText &&
                          parts[0].modifier == syntax::Modifier::None)) {
        matcher.kind = ComponentMatcher::Kind::Exact;
        if (!parts.empty()) matcher.exact = parts[0].value;
        return matcher;
    }
    if (auto pieces = wildcard_pieces(parts); pieces && pieces->size() > 1) {
        matcher.kind = ComponentMatcher::Kind::Wildcards;
        matcher.pieces = std::move(*pieces);
        return matcher;
    }
    for (auto const& part : parts)
        if (part.type == syntax::PartType::Regexp && !ecmascript_groups(part.value))
            return fail(fmt::format("invalid regular expression in URL pattern `{}`: unsupported group", text));
    std::string const expression = match_limit + syntax::generate_regexp(parts, options);
    GError* error = nullptr;
    // Bytes, not UTF-8 code points, as the components hold them; "$" only at the very end.
    GRegex* regex = g_regex_new(expression.c_str(), GRegexCompileFlags(G_REGEX_RAW | G_REGEX_DOLLAR_ENDONLY),
                                GRegexMatchFlags(0), &error);
    if (!regex) {
        std::string const reason = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return fail(fmt::format("invalid regular expression in URL pattern `{}`: {}", text, reason));
    }
    matcher.regex.reset(regex, RegexUnref{});
    matcher.kind = ComponentMatcher::Kind::Regex;
    return matcher;
}

syntax::Options const default_options{};
syntax::Options const hostname_options{U".", U""};
syntax::Options const pathname_options{U"/", U"/"};

Result<bool> protocol_is_special(std::string const& protocol)
{
    auto const matcher = FW_TRY(compile_component(protocol, canonical_protocol, default_options));
    for (std::string scheme : {"ftp", "file", "http", "https", "ws", "wss"})
        if (matcher.matches(scheme)) return true;
    return false;
}

}  // namespace

struct UrlPattern::Compiled {
    std::string text;
    Components components;
    std::array<ComponentMatcher, 8> matchers;  // in the order of Components
};

Result<UrlPattern> UrlPattern::parse(std::string_view text)
{
    auto const input = FW_TRY(syntax::decode_utf8(text));
    auto init = FW_TRY(syntax::parse_constructor_string(input, protocol_is_special));
    if (!init.contains("protocol")) return fail(fmt::format("URL pattern `{}` has no scheme", text));

    auto take = [&init](char const* name) {
        auto it = init.find(name);
        return it == init.end() ? std::string("*") : it->second;
    };
    auto compiled = std::make_shared<Compiled>();
    compiled->text = text;
    Components& c = compiled->components;
    c = {take("protocol"), take("username"), take("password"), take("hostname"),
         take("port"),     take("pathname"), take("search"),   take("hash")};
    if (c.search.empty()) c.search = "*";
    if (c.hash.empty()) c.hash = "*";
    if (c.pathname.empty() || c.pathname == "/") c.pathname = "*";
    if (is_special_scheme(c.protocol) && c.port == default_port(c.protocol)) c.port.clear();

    auto& m = compiled->matchers;
    m[0] = FW_TRY(compile_component(c.protocol, canonical_protocol, default_options));
    bool const special = FW_TRY(protocol_is_special(c.protocol));
    m[1] = FW_TRY(compile_component(c.username, encoder_for("username", special), default_options));
    m[2] = FW_TRY(compile_component(c.password, encoder_for("password", special), default_options));
    bool const ipv6 = c.hostname.size() >= 2 && (c.hostname[0] == '[' || ((c.hostname[0] == '{' || c.hostname[0] == '\\') && c.hostname[1] == '['));
    m[3] = FW_TRY(compile_component(c.hostname, ipv6 ? canonical_ipv6_hostname : canonical_hostname, hostname_options));
    m[4] = FW_TRY(compile_component(c.port, canonical_port, default_options));
    m[5] = FW_TRY(compile_component(c.pathname, encoder_for("pathname", special), special ? pathname_options : default_options));
    m[6] = FW_TRY(compile_component(c.search, encoder_for("search", special), default_options));
    m[7] = FW_TRY(compile_component(c.hash, encoder_for("hash", special), default_options));
    return UrlPattern(std::move(compiled));
}

bool UrlPattern::matches(Url const& url) const
{
    auto const& m = m_compiled->matchers;
    return m[0].matches(url.protocol) && m[3].matches(url.hostname) && m[4].matches(url.port) &&
           m[5].matches(url.pathname) && m[1].matches(url.username) && m[2].matches(url.password) &&
           m[6].matches(url.search) && m[7].matches(url.hash);
}

std::string const& UrlPattern::text() const { return m_compiled->text; }

UrlPattern::Components const& UrlPattern::components() const { return m_compiled->components; }

}  // namespace fw
