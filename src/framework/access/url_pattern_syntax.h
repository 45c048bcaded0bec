#pragma once
// The pattern syntax beneath UrlPattern: tokens, parts, the constructor string and the
// regular expression a part list stands for. Internal to the URL pattern files.

#include "framework/base/error.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fw::url_pattern_syntax {

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

struct Token {
    TokenType type;
    std::size_t index;      // code point position in the input
    std::u32string value;
};

enum class Policy { Strict, Lenient };

Result<std::vector<Token>> tokenize(std::u32string const& input, Policy policy);

struct Options {
    std::u32string delimiter;  // one code point or empty
    std::u32string prefix;     // one code point or empty
};

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
    PartType type;
    std::string value;  // fixed text, or the regular expression of a Regexp part
    Modifier modifier = Modifier::None;
    std::string name;
    std::string prefix;
    std::string suffix;
};

// Validates and encodes one piece of fixed text of a component.
using Encoder = std::function<Result<std::string>(std::string const&)>;

Result<std::vector<Part>> parse_pattern_string(std::u32string const& input, Options const& options,
                                               Encoder const& encode);

// "^...$" for std::regex (ECMAScript grammar).
std::string generate_regexp(std::vector<Part> const& parts, Options const& options);

// Component name ("protocol", "hostname", ...) to its text, for the components the
// string names. `protocol_is_special` tells whether a protocol pattern matches a
// special scheme.
using ProtocolCheck = std::function<Result<bool>(std::string const& protocol)>;
Result<std::map<std::string, std::string>> parse_constructor_string(std::u32string const& input,
                                                                    ProtocolCheck const& protocol_is_special);

Result<std::u32string> decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string const& text);

}  // namespace fw::url_pattern_syntax
