// Cost of answering the web view from the embedded table and of the per-call permission checks.
#include <benchmark/benchmark.h>

#include "config/acl.h"
#include "config/assets.h"

namespace {

using dravelin::config::embedded_assets;

void BM_ServePage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(dravelin::config::serve_asset("/"));
}
BENCHMARK(BM_ServePage);

// The largest file of the interface: the script bundle, decompressed per request.
void BM_ServeLargestFile(benchmark::State& state) {
  std::string_view largest;
  std::size_t stored = 0;
  for (const auto& entry : embedded_assets().entries) {
    if (entry.data.size() > stored) {
      stored = entry.data.size();
      largest = entry.key;
    }
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto response = dravelin::config::serve_asset(largest);
    bytes += response.body.size();
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetLabel(std::string(largest));
}
BENCHMARK(BM_ServeLargestFile);

void BM_AclCheck(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(dravelin::config::acl_check("plugin:event|listen", "main", true));
    benchmark::DoNotOptimize(dravelin::config::acl_check("plugin:window|set_title", "main", true));
  }
}
BENCHMARK(BM_AclCheck);

void BM_CheckOpenUrl(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        dravelin::config::check_open_url("https://accounts.dravelin.app/sign-in?state=abc"));
  }
}
BENCHMARK(BM_CheckOpenUrl);

}  // namespace

BENCHMARK_MAIN();
