#include "framework/access/page_origin.h"

namespace fw {

PageOrigin decide_origin(Url const& page, OriginRules const& rules)
{
    Url const& asset = rules.asset;
    bool const http_asset = asset.protocol == "http" || asset.protocol == "https";
    std::string const asset_scheme = http_asset ? (page.protocol == "https" ? "https" : "http") : asset.protocol;

    bool const same_host = page.protocol == asset_scheme && page.hostname == asset.hostname;
    bool const base_address = page.protocol == asset.protocol && page.hostname == asset.hostname &&
                              page.port == asset.port;
    bool custom = false;
    for (auto const& name : rules.custom_protocols)
        if (page.protocol == asset.protocol && page.hostname == name + ".localhost") custom = true;

    if (same_host || base_address || custom) return PageOrigin::local();
    return PageOrigin::remote(page);
}

OriginRules default_origin_rules()
{
    // Fixed, well-formed text: the parse cannot fail.
    return OriginRules{parse_url("app://localhost").value_or(Url{}), {}};
}

}  // namespace fw
