// The page command `open`'s pattern check on long links: each size runs in a child of
// its own, so a crash is reported instead of ending the benchmark. Prints the time of
// the check and the child's peak resident memory.

#include "framework/plugins/process.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void run_child(std::size_t size, int report_fd)
{
    fw::process::Shell const shell(fw::process::default_open_pattern, "/nonexistent/velmo-desktop");
    std::string link = "https://example.com/";
    link.resize(size, 'a');
    auto const start = std::chrono::steady_clock::now();
    bool const allowed = shell.open_allowed(link);
    auto const us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    char line[128];
    int const n = std::snprintf(line, sizeof line, "%s in %.3f ms", allowed ? "allowed" : "refused",
                                static_cast<double>(us.count()) / 1000.0);
    (void)!::write(report_fd, line, static_cast<std::size_t>(n));
    ::_exit(0);
}

void measure(std::size_t size)
{
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_t const pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        run_child(size, fds[1]);
    }
    ::close(fds[1]);
    char report[128] = {};
    std::size_t got = 0;
    for (ssize_t n; got < sizeof report - 1 && (n = ::read(fds[0], report + got, sizeof report - 1 - got)) > 0;)
        got += static_cast<std::size_t>(n);
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (WIFSIGNALED(status))
        std::printf("open pattern, %zu-byte link: killed by signal %d (%s); peak resident %.1f MiB\n", size,
                    WTERMSIG(status), strsignal(WTERMSIG(status)), static_cast<double>(usage.ru_maxrss) / 1024.0);
    else
        std::printf("open pattern, %zu-byte link: %s; peak resident %.1f MiB\n", size, report,
                    static_cast<double>(usage.ru_maxrss) / 1024.0);
}

}  // namespace

int main()
{
    for (std::size_t size : {std::size_t{1024}, std::size_t{60} * 1024, std::size_t{1} << 20, std::size_t{10} << 20})
        measure(size);
}
