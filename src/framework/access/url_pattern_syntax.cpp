#include "framework/access/url_pattern_syntax.h"

namespace fw::url_pattern_syntax {

namespace {

bool is_ascii(char32_t c) { return c <= 0x7F; }

// ASCII letters, "$" and "_" may start a name, digits continue it; beyond ASCII every
// code point counts as a letter (no Unicode property tables here).
bool is_name_code_point(char32_t c, bool first)
{
    if (c > 0x7F) return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_') return true;
    return !first && c >= '0' && c <= '9';
}

class Tokenizer {
public:
    Tokenizer(std::u32string const& input, Policy policy) : m_in(input), m_policy(policy) {}

    Result<std::vector<Token>> run()
    {
        while (m_index < m_in.size()) {
            seek(m_index);
            if (m_cp == '*') add_default(TokenType::Asterisk);
            else if (m_cp == '+' || m_cp == '?') add_default(TokenType::OtherModifier);
            else if (m_cp == '\\') FW_TRY_VOID(escaped());
            else if (m_cp == '{') add_default(TokenType::Open);
            else if (m_cp == '}') add_default(TokenType::Close);
            else if (m_cp == ':') FW_TRY_VOID(name());
            else if (m_cp == '(') FW_TRY_VOID(regexp());
            else add_default(TokenType::Char);
        }
        add(TokenType::End, m_index, m_index, 0);
        return std::move(m_tokens);
    }

private:
    void next_cp() { m_cp = m_in[m_next++]; }
    void seek(std::size_t index)
    {
        m_next = index;
        next_cp();
    }
    void add(TokenType type, std::size_t next_pos, std::size_t value_pos, std::size_t length)
    {
        m_tokens.push_back(Token{type, m_index, m_in.substr(value_pos, length)});
        m_index = next_pos;
    }
    void add_default_length(TokenType type, std::size_t next_pos, std::size_t value_pos)
    {
        add(type, next_pos, value_pos, next_pos - value_pos);
    }
    void add_default(TokenType type) { add_default_length(type, m_next, m_index); }
    Result<void> error(std::size_t next_pos, std::size_t value_pos)
    {
        if (m_policy == Policy::Strict) return fail("invalid URL pattern syntax");
        add_default_length(TokenType::InvalidChar, next_pos, value_pos);
        return {};
    }

    Result<void> escaped()
    {
        if (m_index == m_in.size() - 1) return error(m_next, m_index);
        std::size_t const escaped_index = m_next;
        next_cp();
        add_default_length(TokenType::EscapedChar, m_next, escaped_index);
        return {};
    }

    Result<void> name()
    {
        std::size_t pos = m_next;
        std::size_t const start = pos;
        while (pos < m_in.size()) {
            seek(pos);
            if (!is_name_code_point(m_cp, pos == start)) break;
            pos = m_next;
        }
        if (pos <= start) return error(start, m_index);
        add_default_length(TokenType::Name, pos, start);
        return {};
    }

    Result<void> regexp()
    {
        int depth = 1;
        std::size_t pos = m_next;
        std::size_t const start = pos;
        while (pos < m_in.size()) {
            seek(pos);
            if (!is_ascii(m_cp) || (pos == start && m_cp == '?')) return error(start, m_index);
            if (m_cp == '\\') {
                if (pos == m_in.size() - 1) return error(start, m_index);
                next_cp();
                if (!is_ascii(m_cp)) return error(start, m_index);
                pos = m_next;
                continue;
            }
            if (m_cp == ')') {
                if (--depth == 0) {
                    pos = m_next;
                    break;
                }
            } else if (m_cp == '(') {
                ++depth;
                if (pos == m_in.size() - 1) return error(start, m_index);
                std::size_t const temporary = m_next;
                next_cp();
                if (m_cp != '?') return error(start, m_index);
                m_next = temporary;
            }
            pos = m_next;
        }
        if (depth != 0) return error(start, m_index);
        std::size_t const length = pos - start - 1;
        if (length == 0) return error(start, m_index);
        add(TokenType::Regexp, pos, start, length);
        return {};
    }

    std::u32string const& m_in;
    Policy m_policy;
    std::vector<Token> m_tokens;
    std::size_t m_index = 0;
    std::size_t m_next = 0;
    char32_t m_cp = 0;
};

}  // namespace

Result<std::vector<Token>> tokenize(std::u32string const& input, Policy policy)
{
    return Tokenizer(input, policy).run();
}

Result<std::u32string> decode_utf8(std::string_view text)
{
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        auto const b = static_cast<unsigned char>(text[i]);
        int const extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size())
            return fail("invalid UTF-8 in URL pattern");
        char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            auto const c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((c & 0xC0) != 0x80) return fail("invalid UTF-8 in URL pattern");
            cp = (cp << 6) | (c & 0x3F);
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

std::string encode_utf8(std::u32string const& text)
{
    std::string out;
    for (char32_t cp : text) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace fw::url_pattern_syntax
