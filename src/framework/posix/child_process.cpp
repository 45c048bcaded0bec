#include "framework/posix/child_process.h"

#include "framework/posix/pipe.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace fw::posix {

namespace {

struct SpawnedFds {
    int in;      // read end of standard input
    int out;     // write end of standard output
    int err;     // write end of standard error
    int report;  // write end of the pipe that carries an exec failure back
};

[[noreturn]] void report_and_exit(int report, int error)
{
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// In the child, between fork and exec: async-signal-safe calls only. Ends the child
// with the errno of the failing step written to `report`.
[[noreturn]] void exec_child(SpawnedFds const& fds, pid_t parent, char const* program, char* const* argv,
                             char* const* envp)
{
    // The child ends with the thread that forked it, however that ends; if it is
    // gone already, the signal will never come, so end now.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(fds.report, errno);
    if (::getppid() != parent) ::_exit(127);
    if (::dup2(fds.in, 0) < 0 || ::dup2(fds.out, 1) < 0 || ::dup2(fds.err, 2) < 0) report_and_exit(fds.report, errno);
    // Also whatever another part of the process opened without close-on-exec; the
    // report pipe closes itself on exec.
    if (fds.report > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(fds.report - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(fds.report + 1), ~0u, 0u);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) (void)::sigaction(signal, &fallback, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program, argv, envp);
    report_and_exit(fds.report, errno);
}

// Blocks every signal on this thread while it lives: no handler of the parent may run
// in the child before exec.
class AllSignalsBlocked {
public:
    AllSignalsBlocked()
    {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &m_old);
    }
    ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }
    AllSignalsBlocked(AllSignalsBlocked const&) = delete;
    AllSignalsBlocked& operator=(AllSignalsBlocked const&) = delete;

private:
    sigset_t m_old;
};

ExitStatus status_of(siginfo_t const& info)
{
    if (info.si_code == CLD_EXITED) return {info.si_status, std::nullopt};
    return {std::nullopt, info.si_status};
}

}  // namespace

Result<ExitStatus> ChildProcess::wait()
{
    std::unique_lock lock(m_mutex);
    if (m_waiting) m_ended.wait(lock, [&] { return m_result.has_value(); });
    if (m_result) return *m_result;
    m_waiting = true;
    lock.unlock();

    siginfo_t info{};
    int rc;
    do {
        rc = ::waitid(P_PIDFD, static_cast<id_t>(m_pidfd.get()), &info, WEXITED);
    } while (rc != 0 && errno == EINTR);
    Result<ExitStatus> result = rc == 0 ? Result<ExitStatus>(status_of(info)) : std::unexpected(os_error(errno));

    lock.lock();
    m_result = result;
    m_ended.notify_all();
    return result;
}

Result<void> ChildProcess::kill()
{
    if (::pidfd_send_signal(m_pidfd.get(), SIGKILL, nullptr, 0) != 0 && errno != ESRCH)
        return std::unexpected(os_error(errno));
    FW_TRY(wait());
    return {};
}

std::vector<std::string> merged_environment(char const* const* inherited,
                                            std::vector<std::pair<std::string, std::string>> const& added)
{
    std::vector<std::string> env;
    for (auto p = inherited; p && *p; ++p) env.emplace_back(*p);
    for (auto const& [name, value] : added) {
        std::string entry = name + "=" + value;
        std::string const prefix = name + "=";
        auto it = std::find_if(env.begin(), env.end(), [&](std::string const& e) { return e.starts_with(prefix); });
        if (it != env.end()) *it = std::move(entry);
        else env.push_back(std::move(entry));
    }
    return env;
}

Result<SpawnedChild> spawn_piped(SpawnRequest const& request)
{
    Pipe in = FW_TRY(make_pipe());
    Pipe out = FW_TRY(make_pipe());
    Pipe err = FW_TRY(make_pipe());
    Pipe report = FW_TRY(make_pipe());  // closes on a successful exec, else carries its errno

    std::vector<std::string> env = merged_environment(environ, request.env);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = request.program.native();
    char* argv[] = {program.data(), nullptr};
    SpawnedFds const fds{in.read.get(), out.write.get(), err.write.get(), report.write.get()};

    pid_t const parent = ::getpid();
    pid_t pid = 0;
    {
        AllSignalsBlocked const blocked;
        pid = ::fork();
        if (pid == 0) exec_child(fds, parent, program.c_str(), argv, envp.data());
    }
    if (pid < 0) return std::unexpected(os_error(errno));
    report.write.reset();
    int exec_error = 0;
    ssize_t got = 0;
    do got = ::read(report.read.get(), &exec_error, sizeof exec_error);
    while (got < 0 && errno == EINTR);
    if (got == sizeof exec_error) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(os_error(exec_error));
    }

    // Nobody else reaps this child, so its id stays valid until our wait.
    UniqueFd pidfd(::pidfd_open(pid, 0));
    if (!pidfd) {
        Error const error = os_error(errno);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::unexpected(error);
    }
    return SpawnedChild{std::make_shared<ChildProcess>(pid, std::move(pidfd)), std::move(in.write),
                        std::move(out.read), std::move(err.read)};
}

}  // namespace fw::posix
