// Glob patterns: the parse accepts exactly the well-formed patterns, and a match agrees
// with a slow matcher built here from the documented rules (a table over every pattern
// and label position). Input: the pattern, a line feed, the label.
#include "framework/access/glob.h"

#include "fuzz_support.h"

#include <bitset>
#include <optional>
#include <vector>

namespace {

using velmo::fuzz::check;

// One pattern element: a run of any length, or one character out of a set.
struct Element {
    bool run = false;
    std::bitset<256> set;
};

std::optional<std::vector<Element>> reference_parse(std::string_view p)
{
    std::vector<Element> out;
    auto code = [](char c) { return static_cast<unsigned char>(c); };
    std::size_t i = 0;
    while (i < p.size()) {
        Element e;
        char const c = p[i++];
        if (c == '*') {
            e.run = true;
        } else if (c == '?') {
            e.set.set();
        } else if (c == '\\') {
            if (i == p.size()) return std::nullopt;
            e.set.set(code(p[i++]));
        } else if (c == '[') {
            bool const negated = i < p.size() && (p[i] == '!' || p[i] == '^');
            if (negated) ++i;
            // A "]" right after the opening (and its negation) is a member, not the end.
            bool first = true;
            for (;;) {
                if (i == p.size()) return std::nullopt;
                if (p[i] == ']' && !first) break;
                first = false;
                auto take = [&] {
                    char ch = p[i++];
                    if (ch == '\\' && i < p.size()) ch = p[i++];
                    return ch;
                };
                unsigned char const lo = code(take());
                unsigned char hi = lo;
                if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
                    ++i;
                    hi = code(take());
                    if (hi < lo) return std::nullopt;
                }
                for (unsigned v = lo; v <= hi; ++v) e.set.set(v);
            }
            ++i;
            if (negated) e.set.flip();
        } else {
            e.set.set(code(c));
        }
        out.push_back(e);
    }
    return out;
}

// match[t][s]: elements t.. match label[s..]; filled from the end, one row kept.
bool reference_match(std::vector<Element> const& elements, std::string_view label)
{
    std::size_t const n = label.size();
    std::vector<char> next(n + 1, 0), row(n + 1, 0);
    next[n] = 1;
    for (std::size_t t = elements.size(); t-- > 0;) {
        Element const& e = elements[t];
        row[n] = e.run ? next[n] : 0;
        for (std::size_t s = n; s-- > 0;) {
            if (e.run) row[s] = next[s] || row[s + 1];
            else row[s] = e.set.test(static_cast<unsigned char>(label[s])) && next[s + 1];
        }
        std::swap(row, next);
    }
    return next[0] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const input = velmo::fuzz::text_of(data, size);
    std::size_t const cut = input.find('\n');
    std::string_view const pattern = input.substr(0, cut);
    std::string_view const label = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

    auto glob = fw::Glob::parse(pattern);
    auto const reference = reference_parse(pattern);
    check(glob.has_value() == reference.has_value(), "the parse accepts exactly the well-formed patterns");
    if (!glob) return 0;
    check(glob->text() == pattern, "the glob keeps its text");
    bool const matched = glob->matches(label);
    // The table costs pattern times label; beyond that size the matcher only must not hang.
    if (reference->size() * (label.size() + 1) <= 4'000'000)
        check(matched == reference_match(*reference, label), "a match agrees with the reference matcher");
    return 0;
}
