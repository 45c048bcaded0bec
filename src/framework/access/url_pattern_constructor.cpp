// The constructor string ("https://*.example:*/path?q#h") split into component texts.
#include "framework/access/url_pattern_syntax.h"

namespace fw::url_pattern_syntax {

namespace {

// Init means no ":" has been seen yet, and Authority means the text after "//" could still turn
// out to be a username or a hostname; Done ends the walk.
enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

// Init, Authority and Done map to null, so change_state records no text when it leaves them.
char const* component_name(State state)
{
    switch (state) {
    case State::Protocol: return "protocol";
    case State::Username: return "username";
    case State::Password: return "password";
    case State::Hostname: return "hostname";
    case State::Port: return "port";
    case State::Pathname: return "pathname";
    case State::Search: return "search";
    case State::Hash: return "hash";
    default: return nullptr;
    }
}

class ConstructorParser {
public:
    ConstructorParser(std::u32string const& input, std::vector<Token> tokens, ProtocolCheck const& check)
        : m_input(input), m_tokens(std::move(tokens)), m_check(check)
    {
    }

    // Tokens inside a "{...}" group are skipped, so a delimiter inside a group never splits a
    // component. change_state and rewind set m_increment to 0 because they have already placed
    // m_index.
    Result<std::map<std::string, std::string>> run()
    {
        while (m_index < m_tokens.size()) {
            m_increment = 1;
            if (m_tokens[m_index].type == TokenType::End) {
                // Reaching End still in Init means no ":" was found, so the whole text is
                // relative. It is re-read from the start as a hash, search or pathname, chosen by
                // its first token; for example "/a?b" gives pathname "/a" and search "b".
                if (m_state == State::Init) {
                    rewind();
                    if (is_hash_prefix()) change_state(State::Hash, 1);
                    else if (is_search_prefix()) change_state(State::Search, 1);
                    else change_state(State::Pathname, 0);
                    m_index += m_increment;
                    continue;
                }
                if (m_state == State::Authority) {
                    rewind_and_set(State::Hostname);
                    m_index += m_increment;
                    continue;
                }
                // Moving to Done still records the component in progress.
                change_state(State::Done, 0);
                break;
            }
            if (m_tokens[m_index].type == TokenType::Open) {
                ++m_group_depth;
                m_index += m_increment;
                continue;
            }
            // Only Close counts inside a group, and after the depth drops, step still sees that
            // Close token.
            if (m_group_depth > 0) {
                if (m_tokens[m_index].type == TokenType::Close) {
                    --m_group_depth;
                } else {
                    m_index += m_increment;
                    continue;
                }
            }
            FW_TRY_VOID(step());
            m_index += m_increment;
        }
        // A hostname with no port gives the port an empty pattern, so it matches only an absent
        // port, rather than leaving it out, which would later become "*".
        if (m_result.contains("hostname") && !m_result.contains("port")) m_result["port"] = "";
        return std::move(m_result);
    }

private:
    Result<void> step()
    {
        switch (m_state) {
        case State::Init:
            // At the first ":" the parser rewinds to the start so that Protocol collects the
            // scheme text.
            if (is_char(m_index, U":")) rewind_and_set(State::Protocol);
            break;
        case State::Protocol:
            if (is_char(m_index, U":")) {
                // A failing check aborts the parse. The answer decides whether an authority
                // follows without "//" and whether an omitted pathname becomes "/".
                m_special = FW_TRY(m_check(component_string()));
                State next = State::Pathname;
                std::size_t skip = 1;
                // "://" skips three tokens. A special scheme without "//" still enters Authority,
                // skipping only the ":". Any other scheme goes straight to the pathname.
                if (is_char(m_index + 1, U"/") && is_char(m_index + 2, U"/")) {
                    next = State::Authority;
                    skip = 3;
                } else if (m_special) {
                    next = State::Authority;
                }
                change_state(next, skip);
            }
            break;
        case State::Authority:
            // An "@" means user info is present, so the authority is re-read from its start as the
            // username.
            if (is_char(m_index, U"@")) rewind_and_set(State::Username);
            else if (is_char(m_index, U"/") || is_search_prefix() || is_hash_prefix()) rewind_and_set(State::Hostname);
            break;
        case State::Username:
            if (is_char(m_index, U":")) change_state(State::Password, 1);
            else if (is_char(m_index, U"@")) change_state(State::Hostname, 1);
            break;
        case State::Password:
            if (is_char(m_index, U"@")) change_state(State::Hostname, 1);
            break;
        case State::Hostname:
            // Brackets are counted so that the colons of an IPv6 host such as "[::1]" do not start
            // the port.
            if (is_char(m_index, U"[")) ++m_ipv6_depth;
            else if (is_char(m_index, U"]")) --m_ipv6_depth;
            else if (is_char(m_index, U":") && m_ipv6_depth == 0) change_state(State::Port, 1);
            else if (is_char(m_index, U"/")) change_state(State::Pathname, 0);
            else if (is_search_prefix()) change_state(State::Search, 1);
            else if (is_hash_prefix()) change_state(State::Hash, 1);
            break;
        case State::Port:
            if (is_char(m_index, U"/")) change_state(State::Pathname, 0);
            else if (is_search_prefix()) change_state(State::Search, 1);
            else if (is_hash_prefix()) change_state(State::Hash, 1);
            break;
        case State::Pathname:
            if (is_search_prefix()) change_state(State::Search, 1);
            else if (is_hash_prefix()) change_state(State::Hash, 1);
            break;
        case State::Search:
            if (is_hash_prefix()) change_state(State::Hash, 1);
            break;
        case State::Hash:
        case State::Done: break;
        }
        return {};
    }

    void change_state(State next, std::size_t skip)
    {
        if (char const* name = component_name(m_state)) m_result[name] = component_string();
        // Nothing has been passed over when leaving Init, and no defaults are needed when entering
        // Done.
        if (m_state != State::Init && next != State::Done) {
            bool const before_host = m_state == State::Protocol || m_state == State::Authority ||
                                     m_state == State::Username || m_state == State::Password;
            bool const before_path = before_host || m_state == State::Hostname || m_state == State::Port;
            if (before_host && (next == State::Port || next == State::Pathname || next == State::Search ||
                                next == State::Hash) && !m_result.contains("hostname"))
                m_result["hostname"] = "";
            if (before_path && (next == State::Search || next == State::Hash) && !m_result.contains("pathname"))
                m_result["pathname"] = m_special ? "/" : "";
            if ((before_path || m_state == State::Pathname) && next == State::Hash && !m_result.contains("search"))
                m_result["search"] = "";
        }
        m_state = next;
        m_index += skip;
        m_component_start = m_index;
        m_increment = 0;
    }

    void rewind()
    {
        m_index = m_component_start;
        m_increment = 0;
    }
    void rewind_and_set(State state)
    {
        rewind();
        m_state = state;
    }

    // An index past the end yields the last token, so lookahead at m_index + 1 and m_index + 2
    // stays in range.
    Token const& safe_token(std::size_t index) const
    {
        return index < m_tokens.size() ? m_tokens[index] : m_tokens.back();
    }
    // Only character tokens count. A token of another type with the same value is never a
    // delimiter.
    bool is_char(std::size_t index, std::u32string_view value) const
    {
        Token const& token = safe_token(index);
        return token.value == value && (token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
                                        token.type == TokenType::InvalidChar);
    }
    bool is_hash_prefix() const { return is_char(m_index, U"#"); }
    // A "?" can also be a modifier. It starts the search unless it follows a name, regexp, close
    // or asterisk it would modify: "/:id?" keeps "?" as a modifier, while "/a?b" starts a search.
    bool is_search_prefix() const
    {
        if (is_char(m_index, U"?")) return true;
        if (m_tokens[m_index].value != U"?") return false;
        if (m_index == 0) return true;
        TokenType const previous = safe_token(m_index - 1).type;
        return previous != TokenType::Name && previous != TokenType::Regexp && previous != TokenType::Close &&
               previous != TokenType::Asterisk;
    }
    // Cuts the input between the source offsets of two tokens and returns the result as UTF-8.
    std::string component_string() const
    {
        std::size_t const start = safe_token(m_component_start).index;
        std::size_t const end = m_tokens[m_index].index;
        return encode_utf8(m_input.substr(start, end - start));
    }

    // A reference, so the input must outlive the parser, as it does within
    // parse_constructor_string.
    std::u32string const& m_input;
    std::vector<Token> m_tokens;
    ProtocolCheck const& m_check;
    std::map<std::string, std::string> m_result;
    std::size_t m_component_start = 0;
    std::size_t m_index = 0;
    std::size_t m_increment = 1;
    int m_group_depth = 0;
    int m_ipv6_depth = 0;
    bool m_special = false;
    State m_state = State::Init;
};

}  // namespace

Result<std::map<std::string, std::string>> parse_constructor_string(std::u32string const& input,
                                                                    ProtocolCheck const& protocol_is_special)
{
    // is_char treats InvalidChar tokens like plain characters, so this lenient pass can still
    // split text that the strict per-component pass will judge.
    auto tokens = FW_TRY(tokenize(input, Policy::Lenient));
    return ConstructorParser(input, std::move(tokens), protocol_is_special).run();
}

}  // namespace fw::url_pattern_syntax
