#include "framework/glob.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace fw {

namespace {

struct Token {
    enum class Kind { Literal, AnyOne, AnyRun, Class };
    Kind kind;
    std::string literal;                         // Literal
    std::vector<std::pair<char, char>> ranges;   // Class
    bool negated = false;                        // Class
};

bool class_contains(Token const& token, char c)
{
    bool in = false;
    for (auto [lo, hi] : token.ranges)
        if (static_cast<unsigned char>(c) >= static_cast<unsigned char>(lo) &&
            static_cast<unsigned char>(c) <= static_cast<unsigned char>(hi))
            in = true;
    return in != token.negated;
}

// Parses "[...]" starting after the "["; returns the index after the closing "]".
Result<std::size_t> parse_class(std::string_view p, std::size_t i, Token& token)
{
    if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
        token.negated = true;
        ++i;
    }
    bool first = true;
    while (i < p.size() && (p[i] != ']' || first)) {
        first = false;
        char lo = p[i];
        if (lo == '\\' && i + 1 < p.size()) lo = p[++i];
        ++i;
        char hi = lo;
        if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
            hi = p[i + 1];
            if (hi == '\\' && i + 2 < p.size()) hi = p[++i + 1];
            i += 2;
            if (static_cast<unsigned char>(hi) < static_cast<unsigned char>(lo))
                return fail(fmt::format("invalid range in glob pattern `{}`", p));
        }
        token.ranges.emplace_back(lo, hi);
    }
    if (i >= p.size()) return fail(fmt::format("unclosed character class in glob pattern `{}`", p));
    return i + 1;
}

bool match_from(std::vector<Token> const& tokens, std::size_t t, std::string_view s)
{
    for (; t < tokens.size(); ++t) {
        Token const& token = tokens[t];
        switch (token.kind) {
        case Token::Kind::Literal:
            if (!s.starts_with(token.literal)) return false;
            s.remove_prefix(token.literal.size());
            break;
        case Token::Kind::AnyOne:
            if (s.empty()) return false;
            s.remove_prefix(1);
            break;
        case Token::Kind::Class:
            if (s.empty() || !class_contains(token, s.front())) return false;
            s.remove_prefix(1);
            break;
        case Token::Kind::AnyRun:
            for (std::size_t skip = 0; skip <= s.size(); ++skip)
                if (match_from(tokens, t + 1, s.substr(skip))) return true;
            return false;
        }
    }
    return s.empty();
}

}  // namespace

struct Glob::Compiled {
    std::string text;
    std::vector<Token> tokens;
};

Result<Glob> Glob::parse(std::string_view pattern)
{
    auto compiled = std::make_shared<Compiled>();
    compiled->text = pattern;
    auto& tokens = compiled->tokens;
    auto literal = [&tokens](char c) {
        if (tokens.empty() || tokens.back().kind != Token::Kind::Literal) tokens.push_back({Token::Kind::Literal, {}, {}});
        tokens.back().literal.push_back(c);
    };
    for (std::size_t i = 0; i < pattern.size();) {
        char const c = pattern[i];
        if (c == '*') {
            if (tokens.empty() || tokens.back().kind != Token::Kind::AnyRun) tokens.push_back({Token::Kind::AnyRun, {}, {}});
            ++i;
        } else if (c == '?') {
            tokens.push_back({Token::Kind::AnyOne, {}, {}});
            ++i;
        } else if (c == '[') {
            Token token{Token::Kind::Class, {}, {}};
            i = FW_TRY(parse_class(pattern, i + 1, token));
            tokens.push_back(std::move(token));
        } else if (c == '\\') {
            if (i + 1 >= pattern.size()) return fail(fmt::format("dangling escape in glob pattern `{}`", pattern));
            literal(pattern[i + 1]);
            i += 2;
        } else {
            literal(c);
            ++i;
        }
    }
    return Glob(std::move(compiled));
}

bool Glob::matches(std::string_view label) const { return match_from(m_compiled->tokens, 0, label); }

std::string const& Glob::text() const { return m_compiled->text; }

}  // namespace fw
