#include "framework/base/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace fw {

PathResolver::PathResolver(std::string identifier, std::filesystem::path executable)
    : m_identifier(std::move(identifier)), m_executable(std::move(executable))
{
}

namespace {

Result<std::filesystem::path> user_dir(char const* variable, char const* below_home, std::string const& identifier)
{
    std::filesystem::path base;
    if (char const* xdg = std::getenv(variable); xdg && *xdg == '/') {
        base = xdg;
    } else if (char const* home = std::getenv("HOME"); home && *home == '/') {
        base = std::filesystem::path(home) / below_home;
    } else {
        return fail("unknown path");
    }
    return base / identifier;
}

}  // namespace

Result<std::filesystem::path> PathResolver::app_data_dir() const
{
    return user_dir("XDG_DATA_HOME", ".local/share", m_identifier);
}

Result<std::filesystem::path> PathResolver::app_cache_dir() const
{
    return user_dir("XDG_CACHE_HOME", ".cache", m_identifier);
}

Result<std::filesystem::path> PathResolver::resource_dir() const
{
    if (m_executable.empty() || !m_executable.has_parent_path()) return fail("unknown path");
    return m_executable.parent_path();
}

std::filesystem::path current_executable()
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

namespace {

// Bytes of the well-formed sequence at `i`, or 0 with `invalid` set to the length of
// the maximal invalid prefix there (RFC 3629).
std::size_t utf8_sequence(unsigned char const* p, std::size_t n, std::size_t i, std::size_t& invalid)
{
    unsigned char const c = p[i];
    if (c < 0x80) return 1;
    // Length of the sequence and the allowed range of its second byte.
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) { len = 3; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    std::size_t valid = 1;
    if (len != 0) {
        for (; valid < len && i + valid < n; ++valid) {
            unsigned char const b = p[i + valid];
            unsigned char const min = valid == 1 ? lo : 0x80;
            unsigned char const max = valid == 1 ? hi : 0xBF;
            if (b < min || b > max) break;
        }
    }
    if (len != 0 && valid == len) return len;
    invalid = valid;
    return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes)
{
    auto const* p = reinterpret_cast<unsigned char const*>(bytes.data());
    std::size_t const n = bytes.size();
    std::size_t invalid = 0;
    for (std::size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t const len = utf8_sequence(p, n, i, invalid);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    auto const* p = reinterpret_cast<unsigned char const*>(bytes.data());
    std::size_t const n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // A maximal invalid prefix becomes one U+FFFD.
        std::size_t invalid = 0;
        if (std::size_t const len = utf8_sequence(p, n, i, invalid); len != 0) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            i += invalid;
        }
    }
    return out;
}

std::string path_to_text(std::filesystem::path const& path) { return lossy_utf8(path.native()); }

std::filesystem::path join_path(std::filesystem::path const& base, std::string_view relative)
{
    std::string joined = base.native();
    if (joined.empty() || joined.back() != '/') joined.push_back('/');
    joined.append(relative);
    return joined;
}

}  // namespace fw
