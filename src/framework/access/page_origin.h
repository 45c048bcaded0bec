#pragma once
// Which pages the application serves itself (Local); every other page is Remote.

#include "framework/access/acl.h"
#include "framework/access/url.h"

#include <string>
#include <vector>

namespace fw {

struct OriginRules {
    // The framework's asset address; it is also the base address of the application's pages.
    Url asset;
    // Names of custom protocols registered with the framework, served at "<name>.localhost".
    std::vector<std::string> custom_protocols;
};

// Local when the page has the asset address's scheme (its http or https form for an http
// asset address) and host, or its scheme, host and port, or its scheme and a host
// "<protocol>.localhost". Any thread.
PageOrigin decide_origin(Url const& page, OriginRules const& rules);

// The rules of this framework: assets at app://localhost, no further custom protocols.
OriginRules default_origin_rules();

}  // namespace fw
