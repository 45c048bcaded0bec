// The programs that the shell starts besides the sidecar (its own restarted copy, the
// desktop's default handler) get the standard streams and no other descriptor.
#include "temp_dir.h"

#include "framework/plugins/shell_open.h"
#include "framework/posix/restart.h"
#include "framework/posix/unique_fd.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace velmo {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// A descriptor opened the way some libraries do: without close-on-exec.
fw::posix::UniqueFd inheritable_descriptor() { return fw::posix::UniqueFd(::open("/dev/null", O_RDONLY)); }

// Shell text that writes "open" or "closed" for descriptor `fd` of itself into `$1`.
std::string report_descriptor(int fd)
{
    return "if [ -e /proc/$$/fd/" + std::to_string(fd) + " ]; then echo open; else echo closed; fi > \"$1\"";
}

std::string wait_for_report(std::filesystem::path const& report)
{
    for (int i = 0; i < 400 && read_file(report).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return read_file(report);
}

TEST(InheritedDescriptors, TheRestartedCopyGetsOnlyTheStandardStreams)
{
    TempDir dir;
    auto const leaked = inheritable_descriptor();
    ASSERT_TRUE(leaked);
    auto const report = dir / "report";
    fw::restart_process("/bin/sh", {"-c", report_descriptor(leaked.get()), "sh", report.string()});
    EXPECT_EQ(wait_for_report(report), "closed\n");
}

TEST(InheritedDescriptors, TheDefaultHandlerGetsOnlyTheStandardStreams)
{
    TempDir dir;
    auto const leaked = inheritable_descriptor();
    ASSERT_TRUE(leaked);
    write_file(dir / "xdg-open", "#!/bin/sh\n" + report_descriptor(leaked.get()) + "\n");
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
    char const* path = std::getenv("PATH");
    ScopedEnv const env("PATH", dir.path().string() + ":" + (path ? path : ""));
    auto const report = dir / "report";
    ASSERT_TRUE(fw::plugins::open_with_default_handler(report.string()));
    EXPECT_EQ(wait_for_report(report), "closed\n");
}

}  // namespace
}  // namespace velmo
