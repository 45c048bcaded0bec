// The `runtime-port` parser: a port it returns is 1..65535, and the text held nothing but
// that number's digits (an optional "+" before them) inside trimmed white space; every
// such text parses. The same number with white space around it parses too.
#include "sidecar/port.h"

#include "fuzz_support.h"

#include <optional>
#include <string>

namespace {

using velmo::fuzz::check;

// Unicode White_Space as UTF-8, the line and paragraph separators included.
constexpr std::string_view white_space[] = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

std::string_view trim(std::string_view text)
{
    for (bool changed = true; changed;) {
        changed = false;
        for (auto w : white_space) {
            if (text.starts_with(w)) text.remove_prefix(w.size()), changed = true;
            if (text.ends_with(w)) text.remove_suffix(w.size()), changed = true;
        }
    }
    return text;
}

// The number the text stands for, read the slow way: an optional "+", then digits only.
std::optional<unsigned long> reference_port(std::string_view text)
{
    text = trim(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));  // leading zeros
    if (text.size() > 5) return std::nullopt;
    unsigned long const value = text.empty() ? 0 : std::stoul(std::string(text));
    if (value == 0 || value > 65535) return std::nullopt;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text = velmo::fuzz::text_of(data, size);
    auto const port = velmo::parse_port(text);
    // Trimming by the table above is only right on valid UTF-8 (a stray byte could end
    // a separator); invalid text must not parse at all, and the reference cannot say so.
    bool const valid_utf8 = [&] {
        std::size_t i = 0;
        while (i < text.size()) {
            auto const b = static_cast<unsigned char>(text[i]);
            std::size_t const n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
            if (n == 0 || i + n > text.size()) return false;
            char32_t cp = n == 1 ? b : b & (0x7F >> n);
            for (std::size_t k = 1; k < n; ++k) {
                auto const c = static_cast<unsigned char>(text[i + k]);
                if ((c & 0xC0) != 0x80) return false;
                cp = (cp << 6) | (c & 0x3F);
            }
            // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8.
            char32_t const least[] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < least[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
            i += n;
        }
        return true;
    }();
    if (!valid_utf8) {
        check(!port, "text that is not UTF-8 holds no port");
        return 0;
    }
    auto const expected = reference_port(text);
    check(port.has_value() == expected.has_value(), "a port parses exactly when the text holds one");
    if (port) {
        check(*port >= 1, "a parsed port is not zero");
        check(*port == *expected, "the parsed port is the number the text holds");
        // The same number with white space around it reads alike.
        std::string const wrapped = " \n" + std::to_string(*port) + "\r\n\t";
        check(velmo::parse_port(wrapped) == port, "the number with white space around it parses alike");
    }
    return 0;
}
