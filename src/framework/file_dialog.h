#pragma once
// Native file dialogs as the backends show them: what is asked, and what comes back.

#include "framework/base/error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace fw {

// The item a dialog gave: a local path, or the URI of an item that is not a local file.
class FilePath {
public:
    static FilePath from_path(std::filesystem::path path) { return FilePath(std::move(path)); }
    static FilePath from_url(std::string url) { return FilePath(std::move(url)); }

    bool is_url() const { return std::holds_alternative<std::string>(m_value); }
    // The path; a file:// URL gives the path it names, any other URL the error
    // "URL is not a valid path".
    Result<std::filesystem::path> into_path() &&;

private:
    explicit FilePath(std::filesystem::path path) : m_value(std::move(path)) {}
    explicit FilePath(std::string url) : m_value(std::move(url)) {}
    std::variant<std::filesystem::path, std::string> m_value;
};

// What a save dialog may be given as the file's name: the last "/"-separated component of
// `suggested`; nothing for one that ends in "/" or is "." or "..". A suggested name never
// picks the folder.
std::string file_name_only(std::string_view suggested);

// The local path a file:// URL names (host empty or "localhost", percent-escapes decoded).
Result<std::filesystem::path> file_url_to_path(std::string_view url);

struct FileDialogRequest {
    enum class Kind { PickFolder, Save };
    Kind kind = Kind::PickFolder;
    std::optional<std::string> title;
    // Only a name: see file_name_only.
    std::optional<std::string> file_name;
    // The native handle of the owner window (NativeWindow::native_handle).
    std::optional<std::uintptr_t> owner;
};

// Called once with the chosen item, or nothing (cancelled, closed, failed to open).
using FileDialogDone = std::function<void(std::optional<FilePath>)>;

}  // namespace fw
