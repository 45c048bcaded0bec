#include "commands/reveal_in_explorer.h"

#include <sys/stat.h>

namespace velmo {

namespace {
constexpr char const* no_such_path = "路径不存在";
}

fw::Result<void> reveal_in_explorer(fw::AppHandle const& app, std::string const& path)
{
    // stat follows links: a link to nothing does not exist. A NUL would cut the name short.
    struct stat st {};
    if (path.empty() || path.find('\0') != std::string::npos || stat(path.c_str(), &st) != 0)
        return fw::fail(no_such_path);
    return app.show_item_in_folder(path);
}

}  // namespace velmo
