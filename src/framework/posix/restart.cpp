#include "framework/posix/restart.h"

#include "framework/console.h"
#include "framework/posix/spawn_actions.h"

#include <fmt/format.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace fw {

std::vector<std::string> command_line()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.emplace_back(all, start, end - start);
        start = end + 1;
    }
    return args;
}

std::vector<std::string> current_arguments()
{
    auto args = command_line();
    if (!args.empty()) args.erase(args.begin());
    return args;
}

void restart_process(std::filesystem::path const& executable, std::vector<std::string> const& arguments)
{
    if (executable.empty()) return;
    std::vector<std::string> owned;
    owned.push_back(executable.native());
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix::FileActions actions;
    if (!actions.ok()) {
        write_error(fmt::format("restart: cannot start {}: {}\n", executable.native(), std::strerror(ENOMEM)));
        return;
    }
    // The standard streams are inherited; descriptors that libraries left without
    // close-on-exec are not, or each restart would add to them.
    ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    pid_t pid = 0;
    if (int rc = posix_spawn(&pid, executable.c_str(), actions.get(), nullptr, argv.data(), environ); rc != 0)
        write_error(fmt::format("restart: cannot start {}: {}\n", executable.native(), std::strerror(rc)));
}

}  // namespace fw
