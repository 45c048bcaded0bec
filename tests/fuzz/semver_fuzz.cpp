// The semantic-version reader: it accepts exactly what the grammar of semantic
// versioning 2.0.0 accepts (the published regular expression is the reference; numbers
// beyond 64 bits are refused), a version reads back to its own text, and precedence is a
// weak order. Input: up to three versions, one a line.
#include "framework/semver.h"

#include "fuzz_support.h"

#include <regex>
#include <string>
#include <vector>

namespace {

using fw::SemVer;
using velmo::fuzz::check;

bool grammar_accepts(std::string const& text)
{
    static std::regex const grammar(
        R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
        R"((?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
        R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)");
    return std::regex_match(text, grammar);
}

std::string text_of(SemVer const& v)
{
    std::string text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    if (!v.pre.empty()) text += "-" + v.pre;
    if (!v.build.empty()) text += "+" + v.build;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view input = velmo::fuzz::text_of(data, size);
    std::vector<SemVer> versions;
    for (int i = 0; i < 3; ++i) {
        std::size_t const cut = input.find('\n');
        std::string const text(input.substr(0, cut));
        auto version = SemVer::parse(text);
        // The library's own regular expressions recurse per character: keep the
        // reference to texts it can take.
        if (text.size() <= 512) {
            bool const accepted = grammar_accepts(text);
            check(version.has_value() == accepted ||
                      (accepted && version.error().message.find("exceeds u64::MAX") != std::string::npos),
                  "the reader accepts exactly the grammar (bar numbers beyond 64 bits)");
        }
        if (version) {
            check(text_of(*version) == text, "a version reads back to its own text");
            versions.push_back(std::move(*version));
        }
        if (cut == std::string_view::npos) break;
        input.remove_prefix(cut + 1);
    }
    for (auto const& a : versions) {
        check((a <=> a) == 0, "a version is equivalent to itself");
        for (auto const& b : versions) {
            check((a <=> b) == (0 <=> (b <=> a)), "precedence is antisymmetric");
            if (a == b) check((a <=> b) == 0, "equal versions are equivalent");
            for (auto const& c : versions)
                if (a <= b && b <= c) check(a <= c, "precedence is transitive");
        }
    }
    return 0;
}
