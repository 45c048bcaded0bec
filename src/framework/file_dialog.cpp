#include "framework/file_dialog.h"
#include "framework/base/hex_digit.h"

#include <string_view>

namespace fw {

namespace {

Error not_a_path() { return Error{"URL is not a valid path"}; }

}  // namespace

std::string file_name_only(std::string_view suggested)
{
    std::string_view const name = suggested.substr(suggested.rfind('/') + 1);
    if (name == "." || name == "..") return {};
    return std::string(name);
}

Result<std::filesystem::path> file_url_to_path(std::string_view url)
{
    constexpr std::string_view scheme = "file://";
    if (url.size() < scheme.size()) return std::unexpected(not_a_path());
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return std::unexpected(not_a_path());
    }
    url.remove_prefix(scheme.size());
    std::size_t const slash = url.find('/');
    if (slash == std::string_view::npos) return std::unexpected(not_a_path());
    std::string_view const host = url.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::unexpected(not_a_path());
    std::string_view encoded = url.substr(slash);
    // A query or a fragment names no part of a file.
    if (encoded.find_first_of("?#") != std::string_view::npos) return std::unexpected(not_a_path());

    std::string path;
    path.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            path.push_back(encoded[i]);
            continue;
        }
        int const high = i + 1 < encoded.size() ? hex_digit(encoded[i + 1]) : -1;
        int const low = i + 2 < encoded.size() ? hex_digit(encoded[i + 2]) : -1;
        if (high < 0 || low < 0) return std::unexpected(not_a_path());
        char const decoded = static_cast<char>(high * 16 + low);
        // A NUL cannot be part of a path.
        if (decoded == '\0') return std::unexpected(not_a_path());
        path.push_back(decoded);
        i += 2;
    }
    return std::filesystem::path(std::move(path));
}

Result<std::filesystem::path> FilePath::into_path() &&
{
    if (auto* path = std::get_if<std::filesystem::path>(&m_value)) return std::move(*path);
    return file_url_to_path(std::get<std::string>(m_value));
}

}  // namespace fw
