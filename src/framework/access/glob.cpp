#include "framework/access/glob.h"

#include <fmt/format.h>

#include <optional>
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

// How much of the start of `s` the token takes, or nothing when it does not match there.
std::optional<std::size_t> match_one(Token const& token, std::string_view s)
{
    switch (token.kind) {
    case Token::Kind::Literal:
        if (!s.starts_with(token.literal)) return std::nullopt;
        return token.literal.size();
    case Token::Kind::AnyOne:
        if (s.empty()) return std::nullopt;
        return 1;
    case Token::Kind::Class:
        if (s.empty() || !class_contains(token, s.front())) return std::nullopt;
        return 1;
    case Token::Kind::AnyRun: break;
    }
    return std::nullopt;
}

// Between two runs every element has a fixed length, so only the last run seen ever needs
// to take one more character: at most pattern times label steps, never a search that grows
// with the number of runs.
bool match_all(std::vector<Token> const& tokens, std::string_view label)
{
    std::size_t t = 0, s = 0;
    std::optional<std::size_t> run_token;  // the last run seen, and where its text ends
    std::size_t run_end = 0;
    for (;;) {
        if (t < tokens.size() && tokens[t].kind == Token::Kind::AnyRun) {
            run_token = t++;
            run_end = s;
            continue;
        }
        if (t < tokens.size()) {
            if (auto const length = match_one(tokens[t], label.substr(s))) {
                s += *length;
                ++t;
                continue;
            }
        } else if (s == label.size()) {
            return true;
        }
        if (!run_token || run_end == label.size()) return false;
        t = *run_token + 1;
        s = ++run_end;
    }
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

bool Glob::matches(std::string_view label) const { return match_all(m_compiled->tokens, label); }

std::string const& Glob::text() const { return m_compiled->text; }

}  // namespace fw
