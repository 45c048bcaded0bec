#include "framework/posix/spawn.h"

#include "framework/posix/spawn_actions.h"
#include "framework/base/thread.h"

#include <cerrno>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fw {

Result<void> start_program(std::string const& program, std::vector<std::string> const& args)
{
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix::FileActions actions;
    if (!actions.ok()) return std::unexpected(os_error(ENOMEM));
    // The program gets the standard streams and nothing else of this process.
    ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    pid_t pid = 0;
    if (int rc = posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ); rc != 0) {
        if (rc == ENOENT) return fail("program not found");
        return std::unexpected(os_error(rc));
    }
    auto reaped = spawn_detached("child-reaper", [pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    });
    (void)reaped;  // without a reaper the child stays a zombie until the shell ends
    return {};
}

}  // namespace fw
