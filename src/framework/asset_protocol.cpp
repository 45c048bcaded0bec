#include "framework/assets.h"
#include "framework/base/hex_digit.h"
#include "framework/base/paths.h"

namespace fw {

namespace {

std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return lossy_utf8(out);
}

}  // namespace

std::string asset_key_for_path(std::string_view request_path)
{
    if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
    std::string path = percent_decode(request_path);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";
    return "/" + path;
}

std::optional<std::vector<std::uint8_t>> resolve_asset_request(Assets const& assets, std::string_view request_path)
{
    std::string const key = asset_key_for_path(request_path);
    for (std::string const& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if (auto bytes = assets.fetch(candidate)) return bytes;
    }
    return std::nullopt;
}

}  // namespace fw
