// The shell's own share of one page call on the main thread: reading the message, then
// the whole channel road (form, origin, key, authority, dispatch, answer script) on the
// test backend, as `window.__velmo.invoke` reaches it. The web view's costs are in
// page_floor.py.
#include "app/run.h"
#include "context/app_context.h"

#include "framework/app_core.h"
#include "framework/message_reader.h"
#include "framework/testing/test_backend.h"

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
std::string message(std::string const& key, std::string const& cmd, json const& payload = json::object())
{
    return R"({"callback":7,"error":8,"cmd":)" + json(cmd).dump() + R"(,"key":")" + key + R"(","page":")" + page +
           R"(","payload":)" + payload.dump() + "}";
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
    std::string const& key() const { return app->handle().core().channel.invocation_key(); }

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

// The page bench's call: admitted, then answered "not found".
void BM_Receive_NotFound(benchmark::State& state) { receive(state, "plugin:app|version", json::object()); }
// Refused by the authority.
void BM_Receive_Refused(benchmark::State& state) { receive(state, "plugin:dialog|open", json::object()); }

}  // namespace

BENCHMARK(BM_ReadPageCall);
BENCHMARK(BM_ReadPageCall_SmallPayload);
BENCHMARK(BM_Receive_NotFound);
BENCHMARK(BM_Receive_Refused);
BENCHMARK_MAIN();
