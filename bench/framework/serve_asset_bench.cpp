// Serving the main script per request: lookup, full brotli decompression and
// the content type, as the asset scheme does for every request.
#include "config/app_context.h"
#include "framework/assets.h"

#include <benchmark/benchmark.h>

namespace {

std::string main_script_path(const framework::AssetProvider& assets) {
  for (const auto& key : assets.list())
    if (key.rfind("/assets/index-", 0) == 0 && key.size() > 3 && key.substr(key.size() - 3) == ".js") return key;
  return "/index.html";
}

void BM_ServeMainScript(benchmark::State& state) {
  framework::AssetProvider assets(kestrix::config::embedded_assets());
  const std::string path = main_script_path(assets);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto served = framework::serve_asset(assets, path);
    bytes = served->body.size();
    benchmark::DoNotOptimize(served);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetLabel(path);
}
BENCHMARK(BM_ServeMainScript)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
