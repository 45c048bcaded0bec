// Output throughput: a sidecar writes short lines as fast as it can; how many lines a
// second go through the shell's path (pipe reader, one-event channel, output task, log
// append with its size check, echo) against a plain C loop that opens, appends and
// closes the same lines itself. Variants alternate in one run; medians are printed.
//
//   velmo_bench_output [lines] [rounds]      (default 1000000 lines, 3 rounds)

#include "sidecar/output_task.h"

#include "framework/plugins/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t line_bytes = 24;  // the stand-in's default flood line

std::string flood_line(std::uint64_t i)
{
    std::string line = "flood " + std::to_string(i) + " ";
    line.resize(line_bytes - 1, '.');
    line.push_back('\n');
    return line;
}

double c_loop_seconds(std::filesystem::path const& path, std::uint64_t lines)
{
    std::filesystem::remove(path);
    auto const start = Clock::now();
    for (std::uint64_t i = 0; i < lines; ++i) {
        std::string const line = flood_line(i);
        int const fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) std::abort();
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
        ::close(fd);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double shell_seconds(std::filesystem::path const& dir, std::uint64_t lines)
{
    std::filesystem::remove_all(dir / "logs");
    std::filesystem::create_directories(dir / "logs");
    auto command = fw::process::Shell(fw::process::default_open_pattern).sidecar("velmo-server");
    if (!command) std::abort();
    command->env("VELMO_DATA_DIR", dir.native())
        .env("VELMO_PARENT_PID", std::to_string(::getpid()))
        .env("VELMO_SERVER_NO_ANNOUNCE", "1")
        .env("VELMO_SERVER_FLOOD_LINES", std::to_string(lines))
        .env("VELMO_SERVER_EXIT_AFTER_FLOOD", "1");
    auto const start = Clock::now();
    auto launched = std::move(*command).spawn();
    if (!launched) {
        std::fprintf(stderr, "cannot launch velmo-server: %s\n", launched.error().message.c_str());
        std::exit(1);
    }
    velmo::sidecar_output_loop({dir / "logs" / "sidecar.log", std::move(launched->first)});
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    std::uint64_t const lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    int const rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::string pattern = (std::filesystem::temp_directory_path() / "velmo-bench-XXXXXX").native();
    if (!::mkdtemp(pattern.data())) return 1;
    std::filesystem::path const dir = pattern;

    // The echo goes where a shell started from a desktop sends it: nowhere.
    int const saved_stdout = ::dup(STDOUT_FILENO);
    int const null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<double> c_times, shell_times, ratios;
    for (int r = 0; r < rounds; ++r) {
        double const c = c_loop_seconds(dir / "c.log", lines);
        ::dup2(null, STDOUT_FILENO);
        double const s = shell_seconds(dir, lines);
        ::dup2(saved_stdout, STDOUT_FILENO);
        c_times.push_back(c);
        shell_times.push_back(s);
        ratios.push_back(s / c);
        std::printf("round %d: C loop %.0f lines/s, shell %.0f lines/s, ratio %.2f\n", r + 1, lines / c, lines / s, s / c);
        std::fflush(stdout);
    }
    std::printf("output throughput (%llu lines of %zu bytes, median of %d): C loop %.0f lines/s, shell %.0f lines/s, "
                "shell/C time ratio %.2f\n",
                static_cast<unsigned long long>(lines), line_bytes, rounds, lines / median(c_times),
                lines / median(shell_times), median(ratios));
    std::filesystem::remove_all(dir);
    return 0;
}
