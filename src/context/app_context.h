#pragma once

#include "context/asset_table.h"

#include "framework/context.h"

namespace velmo {

inline constexpr char const* app_identifier = "app.velmo.desktop";

// The whole compiled-in context; called once, on the context-creation thread.
// A failure inside ends that thread by a fatal error.
fw::AppContext build_app_context(AssetTable assets);

fw::AppConfig build_app_config();
fw::PackageInfo build_package_info();

}  // namespace velmo
