#include "framework/posix/child_process.h"

#include "framework/posix/pipe.h"
#include "framework/posix/spawn_actions.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace fw::posix {

namespace {

class SpawnAttributes {
public:
    SpawnAttributes() { m_ok = ::posix_spawnattr_init(&m_attr) == 0; }
    ~SpawnAttributes()
    {
        if (m_ok) ::posix_spawnattr_destroy(&m_attr);
    }
    SpawnAttributes(SpawnAttributes const&) = delete;
    SpawnAttributes& operator=(SpawnAttributes const&) = delete;
    posix_spawnattr_t* get() { return &m_attr; }
    bool ok() const { return m_ok; }

private:
    posix_spawnattr_t m_attr;
    bool m_ok = false;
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

    FileActions actions;
    SpawnAttributes attributes;
    if (!actions.ok() || !attributes.ok()) return std::unexpected(os_error(ENOMEM));
    ::posix_spawn_file_actions_adddup2(actions.get(), in.read.get(), 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), 1);
    ::posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), 2);
    // Also whatever another part of the process opened without close-on-exec.
    ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(attributes.get(), &none);
    ::posix_spawnattr_setsigdefault(attributes.get(), &all);
    ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> env = merged_environment(environ, request.env);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = request.program.native();
    char* argv[] = {program.data(), nullptr};

    pid_t pid = 0;
    if (int rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv, envp.data()); rc != 0)
        return std::unexpected(os_error(rc));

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
