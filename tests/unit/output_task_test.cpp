#include "sidecar/output_task.h"

#include "temp_dir.h"

#include "framework/base/paths.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace velmo {
namespace {

namespace ev = fw::process::command_event;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The log with every time stamp replaced by "T", so it can be compared whole.
std::string without_stamps(std::string const& log)
{
    return std::regex_replace(log, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ \[shell\])"), "T [shell]");
}

TEST(SidecarOutput, LogsRawBytesFirstAndEchoesReplacedText)
{
    testing::TempDir dir;
    auto const log = dir / "sidecar.log";
    auto [sender, receiver] = fw::make_channel<SidecarEvent>(1);
    std::thread sidecar([sender = std::move(sender)]() mutable {
        sender.send(ev::Stdout{bytes("a\r\n")});
        sender.send(ev::Stderr{bytes("bad \xff\xc3 bytes\n")});
        sender.send(ev::Error{"Input/output error (os error 5)"});
        sender.send(ev::Stdout{bytes("last line, no terminator")});
        sender.send(ev::Terminated{0, std::nullopt});
        sender.send(ev::Terminated{std::nullopt, 9});
        sender.send(ev::Terminated{-1073741819, std::nullopt});
    });

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    sidecar_output_loop({log, std::move(receiver)});
    std::string const out = ::testing::internal::GetCapturedStdout();
    std::string const err = ::testing::internal::GetCapturedStderr();
    sidecar.join();

    EXPECT_EQ(without_stamps(testing::read_file(log)),
              "a\r\n"
              "bad \xff\xc3 bytes\n"
              "T [shell] sidecar 通信错误：Input/output error (os error 5)\n"
              "last line, no terminator"
              "T [shell] sidecar 进程结束 code=Some(0) signal=None\n"
              "T [shell] sidecar 进程结束 code=None signal=Some(9)\n"
              "T [shell] sidecar 进程结束 code=Some(-1073741819) signal=None\n"
              "T [shell] sidecar 输出流已关闭\n");
    EXPECT_EQ(out, "a\r\nlast line, no terminator");
    EXPECT_EQ(err, "bad \xef\xbf\xbd\xef\xbf\xbd bytes\n");
}

// Well-formed lines are echoed without the replacing copy, so the check and the
// replacement must agree byte for byte on where UTF-8 stops being valid.
TEST(SidecarOutput, EchoValidityAgreesWithReplacement)
{
    std::string const r = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string echoed;
    };
    std::vector<Case> const cases{
        {"plain line\n", "plain line\n"},
        {"\xC3\xA9\xE0\xA0\x80\xED\x9F\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         "\xC3\xA9\xE0\xA0\x80\xED\x9F\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {"\xC0\xAF", r + r},                   // overlong two-byte form
        {"\xE0\x9F\x80", r + r + r},           // overlong three-byte form
        {"\xED\xA0\x80", r + r + r},           // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},   // past U+10FFFF
        {"\xE2\x82", r},                       // cut short at the end
        {"\xE2\x82x\n", r + "x\n"},
        {"\x80 \xFF", r + " " + r},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(fw::lossy_utf8(c.bytes), c.echoed);
        EXPECT_EQ(fw::is_valid_utf8(c.bytes), c.bytes == c.echoed);
    }
}

TEST(SidecarOutput, GoesOnWhenTheLogCannotBeWritten)
{
    testing::TempDir dir;
    auto [sender, receiver] = fw::make_channel<SidecarEvent>(1);
    std::thread sidecar([sender = std::move(sender)]() mutable { sender.send(ev::Stdout{bytes("still echoed\n")}); });
    ::testing::internal::CaptureStdout();
    sidecar_output_loop({dir / "missing-folder" / "sidecar.log", std::move(receiver)});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "still echoed\n");
    sidecar.join();
}

}  // namespace
}  // namespace velmo
