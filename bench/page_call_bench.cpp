// The shell's own share of one page call on the main thread: reading the message, then
// the whole channel road (key, origin and authority on the head, form, dispatch, answer
// script) on the test backend, as `window.__velmo.invoke` reaches it; and the owner check
// of a loopback page's port that the channel makes before a command runs, and at a resource
// load of the page. The web view's costs are in page_floor.py.
#include "app/run.h"
#include "context/app_context.h"

#include "framework/app_core.h"
#include "framework/access/loopback.h"
#include "framework/ipc/message_reader.h"
#include "framework/posix/tcp_listeners.h"
#include "framework/testing/test_backend.h"

#include "stranger.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using nlohmann::json;

constexpr char const* page = "http://127.0.0.1:45321/bench.html";

// As the page script writes it.
std::string message(std::string const& key, std::string const& cmd, json const& payload = json::object(),
                    std::string const& from = page)
{
    return R"({"callback":7,"error":8,"cmd":)" + json(cmd).dump() + R"(,"key":")" + key + R"(","page":")" + from +
           R"(","payload":)" + payload.dump() + "}";
}

// A listening socket of this process, as the sidecar's server is.
velmo::testing::OwnServer const& own_server()
{
    static velmo::testing::OwnServer const s;
    if (!s.port()) std::abort();
    return s;
}

// One shell core on the test backend, in folders of its own.
struct Core {
    Core()
    {
        std::string dir = (std::filesystem::temp_directory_path() / "velmo-bench-XXXXXX").string();
        if (!::mkdtemp(dir.data())) std::abort();
        root = dir;
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        auto backend = std::make_unique<fw::testing::TestBackend>();
        record = backend->record();
        auto built = velmo::make_builder(std::move(backend)).build(velmo::build_app_context(velmo::build_asset_table()));
        if (!built) std::abort();
        app.emplace(std::move(*built));
        if (!app->start({})) std::abort();
    }
    ~Core()
    {
        app.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::string const& key() const { return fw::core_of(app->handle()).channel.invocation_key(); }

    std::filesystem::path root;
    std::shared_ptr<fw::testing::TestRecord> record;
    std::optional<fw::App> app;
};

Core& core()
{
    static Core c;
    return c;
}

void read(benchmark::State& state, json const& payload)
{
    std::string const body = message(core().key(), "plugin:app|version", payload);
    for (auto _ : state) {
        auto call = fw::read_page_call(body);
        benchmark::DoNotOptimize(call);
    }
}

void BM_ReadPageCall(benchmark::State& state) { read(state, json::object()); }
void BM_ReadPageCall_SmallPayload(benchmark::State& state)
{
    read(state, json{{"path", "/home/user/Documents/report.csv"}, {"overwrite", true}});
}

void receive(benchmark::State& state, std::string const& cmd, json payload)
{
    std::string const body = message(core().key(), cmd, std::move(payload));
    std::size_t answered = 0;
    for (auto _ : state) {
        core().record->delegate->page_message(fw::PageMessage{"main", "main", page, body},
                                              [&answered](std::string script) { answered += script.size(); });
    }
    if (answered == 0) state.SkipWithError("no answer");
}

// A command that runs: admitted, the page's port checked, the item shown (the test
// backend records it).
void BM_Receive_Reveal(benchmark::State& state)
{
    std::string const url = own_server().url() + "bench.html";
    std::string const body = message(core().key(), "reveal_in_explorer", json{{"path", core().root.string()}}, url);
    std::size_t answered = 0;
    std::size_t n = 0;
    for (auto _ : state) {
        core().record->delegate->page_message(fw::PageMessage{"main", "main", url, body},
                                              [&answered](std::string script) { answered += script.size(); });
        if (++n % 4096 == 0) core().record->shown_items.clear();
    }
    if (core().record->shown_items.empty()) state.SkipWithError("the command did not run");
    core().record->shown_items.clear();
}

// One owner check of a loopback port: the kernel's own listener lookup through its socket
// diagnostics, against reading the whole text tables of /proc/net.
void BM_OwnerCheck_SockDiag(benchmark::State& state)
{
    std::vector<fw::posix::IpAddress> const lo{fw::posix::IpAddress::v4(127, 0, 0, 1)};
    if (fw::posix::lookup_listener(lo[0], own_server().port()).found == fw::posix::Lookup::Unanswered)
        return state.SkipWithError("no socket diagnostics");
    for (auto _ : state) benchmark::DoNotOptimize(fw::posix::local_port_served_by(lo, own_server().port(), ::geteuid()));
}
void BM_OwnerCheck_ProcNet(benchmark::State& state)
{
    std::vector<fw::posix::IpAddress> const lo{fw::posix::IpAddress::v4(127, 0, 0, 1)};
    for (auto _ : state)
        benchmark::DoNotOptimize(fw::posix::local_port_served_by(lo, own_server().port(), ::geteuid(), "/proc/net"));
}
// The whole check as the channel asks it, address parsing included.
void BM_OwnerCheck_Address(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(fw::check_loopback_address(own_server().url()));
}

// A resource load as the web view reports it: one from the page's own port is asked about
// (a localhost page: 127.0.0.1 and ::1), one from elsewhere only parsed.
void load_started(benchmark::State& state, std::string const& resource)
{
    std::string const url = "http://localhost:" + std::to_string(own_server().port()) + "/";
    core().record->delegate->page_committed("main", url);
    for (auto _ : state) core().record->delegate->page_load_started("main", url, resource.empty() ? url : resource);
    if (!fw::core_of(core().app->handle()).page_server_is_ours("main", url)) state.SkipWithError("the grant was lost");
}
void BM_LoadStarted_PagesPort(benchmark::State& state) { load_started(state, ""); }
void BM_LoadStarted_Elsewhere(benchmark::State& state) { load_started(state, "https://cdn.example.com/chunk.js"); }

// The page bench's call: admitted, then answered "not found".
void BM_Receive_NotFound(benchmark::State& state) { receive(state, "plugin:app|version", json::object()); }
// Refused by the authority.
void BM_Receive_Refused(benchmark::State& state) { receive(state, "plugin:dialog|open", json::object()); }

}  // namespace

BENCHMARK(BM_ReadPageCall);
BENCHMARK(BM_ReadPageCall_SmallPayload);
BENCHMARK(BM_Receive_NotFound);
BENCHMARK(BM_Receive_Refused);
BENCHMARK(BM_Receive_Reveal);
BENCHMARK(BM_OwnerCheck_SockDiag);
BENCHMARK(BM_OwnerCheck_ProcNet);
BENCHMARK(BM_OwnerCheck_Address);
BENCHMARK(BM_LoadStarted_PagesPort);
BENCHMARK(BM_LoadStarted_Elsewhere);
BENCHMARK_MAIN();
