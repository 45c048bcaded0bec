#include "framework/semver.h"

#include <charconv>

namespace fw {

namespace {

bool is_numeric(std::string_view s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

Result<std::uint64_t> parse_number(std::string_view part, std::string_view what)
{
    if (!is_numeric(part)) return fail("unexpected character in " + std::string(what) + " version number");
    if (part.size() > 1 && part.front() == '0') return fail("invalid leading zero in " + std::string(what) + " version number");
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || ptr != part.data() + part.size())
        return fail("value of " + std::string(what) + " version number exceeds u64::MAX");
    return value;
}

// Numeric pre-release identifiers compare as numbers, so they may not start with a zero;
// build identifiers take no part in comparing and may.
enum class LeadingZero { Allowed, Refused };

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool valid_identifiers(std::string_view s, LeadingZero leading_zero)
{
    if (s.empty()) return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = s.find('.', start);
        std::string_view id = s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (id.empty() || id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                              std::string_view::npos)
            return false;
        if (leading_zero == LeadingZero::Refused && is_numeric(id) && id.size() > 1 && id.front() == '0') return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

std::weak_ordering compare_pre(std::string_view a, std::string_view b)
{
    // A version without pre-release part ranks above one with.
    if (a.empty() || b.empty()) return a.empty() <=> b.empty();
    std::size_t ia = 0, ib = 0;
    for (;;) {
        std::size_t ea = a.find('.', ia), eb = b.find('.', ib);
        std::string_view pa = a.substr(ia, ea == std::string_view::npos ? std::string_view::npos : ea - ia);
        std::string_view pb = b.substr(ib, eb == std::string_view::npos ? std::string_view::npos : eb - ib);
        bool na = is_numeric(pa), nb = is_numeric(pb);
        std::weak_ordering order = std::weak_ordering::equivalent;
        if (na && nb) order = pa.size() != pb.size() ? pa.size() <=> pb.size() : pa.compare(pb) <=> 0;
        else if (na != nb) order = na ? std::weak_ordering::less : std::weak_ordering::greater;
        else order = pa.compare(pb) <=> 0;
        if (order != 0) return order;
        bool const end_a = ea == std::string_view::npos, end_b = eb == std::string_view::npos;
        if (end_a || end_b) return end_b <=> end_a;
        ia = ea + 1;
        ib = eb + 1;
    }
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text)
{
    SemVer v;
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = text.substr(plus + 1);
        if (!valid_identifiers(v.build, LeadingZero::Allowed)) return fail("invalid build metadata");
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = text.substr(dash + 1);
        if (!valid_identifiers(v.pre, LeadingZero::Refused)) return fail("invalid pre-release identifier");
        text = text.substr(0, dash);
    }
    auto dot1 = text.find('.');
    if (dot1 == std::string_view::npos) return fail("unexpected end of input while parsing minor version number");
    auto dot2 = text.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos) return fail("unexpected end of input while parsing patch version number");
    v.major = FW_TRY(parse_number(text.substr(0, dot1), "major"));
    v.minor = FW_TRY(parse_number(text.substr(dot1 + 1, dot2 - dot1 - 1), "minor"));
    v.patch = FW_TRY(parse_number(text.substr(dot2 + 1), "patch"));
    return v;
}

std::weak_ordering operator<=>(SemVer const& a, SemVer const& b)
{
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    return compare_pre(a.pre, b.pre);
}

}  // namespace fw
