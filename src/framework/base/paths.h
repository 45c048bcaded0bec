#pragma once
// Where the application's files live.

#include "framework/base/error.h"

#include <filesystem>
#include <string>

namespace fw {

class PathResolver {
public:
    // `identifier` names the data folder; `executable` is this program's path.
    PathResolver(std::string identifier, std::filesystem::path executable);

    // $XDG_DATA_HOME/<identifier>; an unset, empty or relative XDG_DATA_HOME means
    // $HOME/.local/share; "unknown path" when no absolute folder can be formed.
    Result<std::filesystem::path> app_data_dir() const;
    // $XDG_CACHE_HOME/<identifier>, by the same rule with $HOME/.cache.
    Result<std::filesystem::path> app_cache_dir() const;
    // The directory of the running executable.
    Result<std::filesystem::path> resource_dir() const;
    std::filesystem::path const& executable() const { return m_executable; }

private:
    std::string m_identifier;
    std::filesystem::path m_executable;
};

// The executable's path, read from /proc/self/exe; empty when it cannot be read.
std::filesystem::path current_executable();

// A path's bytes as text: each maximal invalid UTF-8 sequence becomes U+FFFD.
std::string path_to_text(std::filesystem::path const& path);
std::string lossy_utf8(std::string_view bytes);
// True when `bytes` hold no invalid UTF-8 sequence, so lossy_utf8 would copy them as they are.
bool is_valid_utf8(std::string_view bytes);

// Appends `relative` after one "/" (none when `base` ends in one); nothing is resolved.
std::filesystem::path join_path(std::filesystem::path const& base, std::string_view relative);

}  // namespace fw
