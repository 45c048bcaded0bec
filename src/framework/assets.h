#pragma once
// The embedded assets that the framework serves at its asset address.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw {

class AppHandle;

struct CspHash {
    enum class Kind { Script, Style };
    Kind kind;
    std::string hash;

    friend bool operator==(CspHash const&, CspHash const&) = default;
};

// Immutable; every operation may be called from any thread at any time.
class Assets {
public:
    virtual ~Assets() = default;

    virtual void prepare(AppHandle const& app) const = 0;
    // The decompressed bytes of the asset, or nothing (also for a damaged one).
    virtual std::optional<std::vector<std::uint8_t>> fetch(std::string_view key) const = 0;
    // Every stored entry: key and stored (compressed) bytes.
    virtual std::vector<std::pair<std::string_view, std::span<std::uint8_t const>>> entries() const = 0;
    virtual std::vector<CspHash> page_hashes(std::string_view page_key) const = 0;
};

// Serves a request path of the asset address: the path's own key, then with ".html",
// then followed by "/index.html", then "/index.html" itself.
std::optional<std::vector<std::uint8_t>> resolve_asset_request(Assets const& assets, std::string_view request_path);

// The key a request path maps to first: one trailing "/" removed, percent-decoded,
// leading "/" removed, empty becomes "index.html", then "/" prefixed.
std::string asset_key_for_path(std::string_view request_path);

}  // namespace fw
