// Pattern strings to part lists, and part lists to regular expressions.
#include "framework/access/url_pattern_syntax.h"

#include <fmt/format.h>

namespace fw::url_pattern_syntax {

namespace {

// add_part compares a part's expression with this text to classify it as a full wildcard.
constexpr char const* full_wildcard_regexp = ".*";

// Works bytewise, so the bytes of multi-byte UTF-8 characters pass through unescaped. "/" is
// escaped as well.
std::string escape_regexp(std::string_view input)
{
    std::string out;
    for (char c : input) {
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// One or more characters other than the delimiter, matched lazily; delimiter "/" gives "[^\/]+?".
std::string segment_wildcard_regexp(Options const& options)
{
    return "[^" + escape_regexp(encode_utf8(options.delimiter)) + "]+?";
}

// Fixed text builds up in m_pending and is encoded as a single FixedText part when a named, regexp
// or wildcard part or the end arrives.
class PatternParser {
public:
    PatternParser(Options const& options, Encoder const& encode)
        : m_options(options), m_encode(encode), m_segment(segment_wildcard_regexp(options))
    {
    }

    Result<std::vector<Part>> run(std::u32string const& input)
    {
        m_tokens = FW_TRY(tokenize(input, Policy::Strict));
        while (m_index < m_tokens.size()) {
            Token const* char_token = try_consume(TokenType::Char);
            Token const* name_token = try_consume(TokenType::Name);
            Token const* regexp_token = try_consume_regexp_or_wildcard(name_token);
            // The character before a name or regexp becomes the part's prefix only if it equals
            // options.prefix; otherwise it joins the pending fixed text. For example, "/:id" with
            // prefix "/" gives prefix "/" and name "id".
            if (name_token || regexp_token) {
                std::string prefix = char_token ? encode_utf8(char_token->value) : "";
                if (!prefix.empty() && prefix != encode_utf8(m_options.prefix)) {
                    m_pending += prefix;
                    prefix.clear();
                }
                FW_TRY_VOID(flush_pending());
                Token const* modifier = try_consume_modifier();
                FW_TRY_VOID(add_part(prefix, name_token, regexp_token, "", modifier));
                continue;
            }
            Token const* fixed = char_token ? char_token : try_consume(TokenType::EscapedChar);
            if (fixed) {
                m_pending += encode_utf8(fixed->value);
                continue;
            }
            // A group has the form "{text name-or-regexp text}" followed by an optional modifier.
            if (try_consume(TokenType::Open)) {
                std::string const prefix = consume_text();
                name_token = try_consume(TokenType::Name);
                regexp_token = try_consume_regexp_or_wildcard(name_token);
                std::string const suffix = consume_text();
                if (!try_consume(TokenType::Close)) return fail("unclosed group in URL pattern");
                Token const* modifier = try_consume_modifier();
                FW_TRY_VOID(add_part(prefix, name_token, regexp_token, suffix, modifier));
                continue;
            }
            // Any other token flushes the text, and only End is accepted there. A stray modifier,
            // for instance, fails.
            FW_TRY_VOID(flush_pending());
            if (!try_consume(TokenType::End)) return fail("unexpected token in URL pattern");
        }
        return std::move(m_parts);
    }

private:
    // The pointer stays valid because m_tokens is not changed after tokenize.
    Token const* try_consume(TokenType type)
    {
        if (m_index >= m_tokens.size() || m_tokens[m_index].type != type) return nullptr;
        return &m_tokens[m_index++];
    }
    Token const* try_consume_modifier()
    {
        if (Token const* t = try_consume(TokenType::OtherModifier)) return t;
        return try_consume(TokenType::Asterisk);
    }
    // An asterisk after a name is left for try_consume_modifier, so ":id*" is a name with
    // ZeroOrMore.
    Token const* try_consume_regexp_or_wildcard(Token const* name_token)
    {
        Token const* t = try_consume(TokenType::Regexp);
        if (!name_token && !t) t = try_consume(TokenType::Asterisk);
        return t;
    }
    std::string consume_text()
    {
        std::string text;
        for (;;) {
            Token const* t = try_consume(TokenType::Char);
            if (!t) t = try_consume(TokenType::EscapedChar);
            if (!t) return text;
            text += encode_utf8(t->value);
        }
    }
    Result<void> flush_pending()
    {
        if (m_pending.empty()) return {};
        std::string encoded = FW_TRY(m_encode(m_pending));
        m_pending.clear();
        m_parts.push_back(Part{PartType::FixedText, std::move(encoded), Modifier::None, {}, {}, {}});
        return {};
    }

    // A modifier token other than "?" or "*" maps to OneOrMore.
    Result<void> add_part(std::string const& prefix, Token const* name_token, Token const* regexp_token,
                          std::string const& suffix, Token const* modifier_token)
    {
        Modifier modifier = Modifier::None;
        if (modifier_token) {
            modifier = modifier_token->value == U"?" ? Modifier::Optional
                       : modifier_token->value == U"*" ? Modifier::ZeroOrMore
                                                        : Modifier::OneOrMore;
        }
        // A text-only group without a modifier, such as "{abc}", merges into the fixed text around
        // it.
        if (!name_token && !regexp_token && modifier == Modifier::None) {
            m_pending += prefix;
            return {};
        }
        FW_TRY_VOID(flush_pending());
        // A text-only group with a modifier, such as "{abc}?", becomes its own FixedText part, and
        // an empty group is dropped.
        if (!name_token && !regexp_token) {
            if (prefix.empty()) return {};
            m_parts.push_back(Part{PartType::FixedText, FW_TRY(m_encode(prefix)), modifier, {}, {}, {}});
            return {};
        }
        std::string regexp_value;
        if (!regexp_token) regexp_value = m_segment;
        else if (regexp_token->type == TokenType::Asterisk) regexp_value = full_wildcard_regexp;
        else regexp_value = encode_utf8(regexp_token->value);

        PartType type = PartType::Regexp;
        // An explicit regexp equal to the segment or full wildcard text is classified as that
        // wildcard.
        if (regexp_value == m_segment) {
            type = PartType::SegmentWildcard;
            regexp_value.clear();
        } else if (regexp_value == full_wildcard_regexp) {
            type = PartType::FullWildcard;
            regexp_value.clear();
        }
        // Unnamed parts are numbered 0, 1, 2 in order. A name used twice fails.
        std::string name;
        if (name_token) name = encode_utf8(name_token->value);
        else name = std::to_string(m_next_numeric_name++);
        for (Part const& part : m_parts)
            if (part.name == name) return fail(fmt::format("duplicate group name `{}` in URL pattern", name));
        m_parts.push_back(Part{type, std::move(regexp_value), modifier, std::move(name), FW_TRY(m_encode(prefix)),
                               FW_TRY(m_encode(suffix))});
        return {};
    }

    Options const& m_options;
    Encoder const& m_encode;
    std::string m_segment;
    std::vector<Token> m_tokens;
    std::size_t m_index = 0;
    std::vector<Part> m_parts;
    std::string m_pending;
    int m_next_numeric_name = 0;
};

std::string modifier_text(Modifier modifier)
{
    switch (modifier) {
    case Modifier::ZeroOrMore: return "*";
    case Modifier::Optional: return "?";
    case Modifier::OneOrMore: return "+";
    case Modifier::None: break;
    }
    return "";
}

}  // namespace

Result<std::vector<Part>> parse_pattern_string(std::u32string const& input, Options const& options,
                                               Encoder const& encode)
{
    return PatternParser(options, encode).run(input);
}

// The result is anchored at both ends, and each part that is not fixed text contributes one
// capturing group.
std::string generate_regexp(std::vector<Part> const& parts, Options const& options)
{
    // std::regex has no "[^]"; an empty delimiter means "any code unit".
    std::string const segment =
        options.delimiter.empty() ? std::string("[\\s\\S]+?") : segment_wildcard_regexp(options);
    std::string out = "^";
    for (Part const& part : parts) {
        std::string const mod = modifier_text(part.modifier);
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None) out += escape_regexp(part.value);
            else out += "(?:" + escape_regexp(part.value) + ")" + mod;
            continue;
        }
        std::string value = part.value;
        if (part.type == PartType::SegmentWildcard) value = segment;
        else if (part.type == PartType::FullWildcard) value = full_wildcard_regexp;
        bool const repeating = part.modifier == Modifier::ZeroOrMore || part.modifier == Modifier::OneOrMore;
        std::string const prefix = escape_regexp(part.prefix);
        std::string const suffix = escape_regexp(part.suffix);
        if (prefix.empty() && suffix.empty()) {
            // Repeating parts are wrapped so the capture holds every repetition; ":x*" gives
            // "((?:seg)*)".
            out += repeating ? "((?:" + value + ")" + mod + ")" : "(" + value + ")" + mod;
        } else if (!repeating) {
            out += "(?:" + prefix + "(" + value + ")" + suffix + ")" + mod;
        } else {
            // For "/:p+" with prefix "/", this gives "(?:\/((?:seg)(?:\/(?:seg))*))", which
            // captures "a/b" from "/a/b". ZeroOrMore then appends "?".
            out += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" + suffix + ")";
            if (part.modifier == Modifier::ZeroOrMore) out += "?";
        }
    }
    return out + "$";
}

}  // namespace fw::url_pattern_syntax
