// The bound of lines that a page can cause: a burst in full, then one per interval with a
// count of those left out.
#include "framework/console.h"
#include "framework/line_bound.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fw {
namespace {

using namespace std::chrono_literals;

std::string count(int n)
{
    return "velmo: " + std::to_string(n) + " more things dropped, not written one by one\n";
}

TEST(LineBound, WritesABurstThenOneLinePerIntervalWithACount)
{
    struct Line {
        LineBound::Clock::duration at;
        std::string written;  // empty: left out
    };
    struct Case {
        char const* name;
        LineBound::Limits limits;
        std::vector<Line> lines;
    } const cases[] = {
        {"a burst, then one per interval, counted",
         {3, 10s},
         {{0s, "1\n"}, {0s, "2\n"}, {1s, "3\n"}, {1s, ""}, {9s, ""}, {10s, count(2) + "6\n"}, {11s, ""},
          {19s, ""}, {20s, count(2) + "9\n"}, {29s, ""}}},
        {"a quiet stretch gives the burst back, one line per interval",
         {3, 10s},
         {{0s, "1\n"}, {0s, "2\n"}, {0s, "3\n"}, {0s, ""}, {25s, count(1) + "5\n"}, {25s, "6\n"}, {25s, ""},
          {500s, count(1) + "8\n"}, {500s, "9\n"}, {500s, "10\n"}, {500s, ""}}},
        {"the interval runs from the burst's first line", {2, 10s}, {{0s, "1\n"}, {9s, "2\n"}, {9s, ""}, {10s, count(1) + "4\n"}}},
        {"a burst of none is one", {0, 10s}, {{0s, "1\n"}, {0s, ""}, {10s, count(1) + "3\n"}}},
        {"no interval: every line", {1, 0s}, {{0s, "1\n"}, {0s, "2\n"}, {0s, "3\n"}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        LineBound bound(c.limits, "things dropped");
        LineBound::Clock::time_point const start{1h};
        int n = 0;
        for (auto const& line : c.lines) {
            ++n;
            int made = 0;
            std::string const text = bound.text(start + line.at, [&] {
                ++made;
                return std::to_string(n) + "\n";
            });
            EXPECT_EQ(text, line.written) << "line " << n;
            EXPECT_EQ(made, line.written.empty() ? 0 : 1) << "a line left out is not made: line " << n;
        }
    }
}

TEST(LineBound, AMillionPageMessagesLeaveAFewKibibytes)
{
    // A frame that posts a million keyless messages over two minutes.
    LineBound bound(page_line_limits, "page messages dropped");
    LineBound::Clock::time_point const start{};
    std::string const line = "velmo: dropped a page message: a call of `pick_directory` without an invocation key\n";
    std::size_t bytes = 0;
    for (int i = 0; i < 1'000'000; ++i)
        bytes += bound.text(start + i * 120us, [&] { return line; }).size();
    EXPECT_LT(bytes, 4096u);
    EXPECT_GE(bytes, 10 * line.size()) << "the first ten in full";
}

}  // namespace
}  // namespace fw
