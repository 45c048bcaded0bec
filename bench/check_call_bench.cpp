// Cost of one authority check, as the message channel makes it once per page call.
#include "context/capability.h"

#include "framework/access/page_origin.h"

#include <benchmark/benchmark.h>

namespace {

velmo::CommandAuthority const& authority()
{
    static velmo::CommandAuthority const built =
        velmo::build_command_authority(velmo::build_permission_manifests()).value();
    return built;
}

fw::PageOrigin sidecar_origin()
{
    return fw::decide_origin(fw::parse_url("http://127.0.0.1:45321/").value(), fw::default_origin_rules());
}

void check(benchmark::State& state, std::string_view key, fw::PageOrigin const& origin)
{
    auto const& acl = authority();
    for (auto _ : state) {
        auto result = acl.check_call(key, "main", "main", origin);
        benchmark::DoNotOptimize(result);
    }
}

void BM_CheckCall_AllowedFromLoopbackPage(benchmark::State& state) { check(state, "save_export", sidecar_origin()); }
void BM_CheckCall_RefusedKey(benchmark::State& state) { check(state, "plugin:dialog|open", sidecar_origin()); }
void BM_CheckCall_AllowedFromLocalPage(benchmark::State& state) { check(state, "save_export", fw::PageOrigin::local()); }

}  // namespace

BENCHMARK(BM_CheckCall_AllowedFromLoopbackPage);
BENCHMARK(BM_CheckCall_RefusedKey);
BENCHMARK(BM_CheckCall_AllowedFromLocalPage);
BENCHMARK_MAIN();
