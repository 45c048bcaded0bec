#include "framework/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fw {
namespace {

TEST(SemVer, ParsesEveryPart)
{
    struct Case {
        char const* text;
        SemVer version;
    } const cases[] = {
        {"0.6.2", {0, 6, 2, "", ""}},
        {"1.2.3-alpha.1", {1, 2, 3, "alpha.1", ""}},
        {"1.2.3+build.5", {1, 2, 3, "", "build.5"}},
        {"1.2.3-rc-1+exp.sha.5114f85", {1, 2, 3, "rc-1", "exp.sha.5114f85"}},
        {"1.2.3+build-7", {1, 2, 3, "", "build-7"}},
        {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
        {"1.0.0+001", {1, 0, 0, "", "001"}},  // build parts may have leading zeros
        {"18446744073709551615.0.0", {18446744073709551615u, 0, 0, "", ""}},
    };
    for (auto const& c : cases) {
        auto parsed = SemVer::parse(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, c.version) << c.text;
    }
}

TEST(SemVer, RefusesWhatIsNoVersion)
{
    for (char const* text : {"", "1", "1.2", "1.2.", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", " 1.2.3",
                             "1.2.3 ", "1.-2.3", "1.2.3-", "1.2.3+", "1.2.3-a..b", "1.2.3-a_b", "1.2.3+a+b",
                             "1.0.0-01", "1.0.0-alpha.00", "18446744073709551616.0.0"})
        EXPECT_FALSE(SemVer::parse(text)) << '"' << text << '"';
}

TEST(SemVer, OrdersByPrecedence)
{
    // Each ranks below the next.
    std::vector<char const*> const ascending = {
        "0.6.1",        "0.6.2-alpha",  "0.6.2-alpha.1", "0.6.2-alpha.beta", "0.6.2-beta", "0.6.2-beta.2",
        "0.6.2-beta.11", "0.6.2-rc.1",  "0.6.2",         "0.6.10",           "0.7.0",      "1.0.0",
        "2.0.0",        "10.0.0",
    };
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        auto a = *SemVer::parse(ascending[i]), b = *SemVer::parse(ascending[i + 1]);
        EXPECT_TRUE(a < b) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(b > a) << ascending[i + 1] << " > " << ascending[i];
    }
    // The build part takes no part in precedence.
    EXPECT_TRUE((*SemVer::parse("0.6.2+a") <=> *SemVer::parse("0.6.2+b")) == 0);
    EXPECT_TRUE((*SemVer::parse("0.6.2") <=> *SemVer::parse("0.6.2")) == 0);
}

}  // namespace
}  // namespace fw
