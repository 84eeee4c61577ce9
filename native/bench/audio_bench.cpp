// Cost of the render callback per stereo frame, against the bare per-frame work it cannot
// avoid (two sinf and two fmodf): the difference is the cells, locks and gain handling.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio/binaural_engine.h"

namespace {

constexpr std::size_t kFrames = 512;
constexpr float kRate = 48000.0f;
constexpr float kTwoPi = 6.2831855f;

void BM_RenderBuffer(benchmark::State& state) {
  dravelin::EngineCells cells({15.0f, 200.0f, 0.025f, dravelin::BeatType::Beta});
  std::vector<float> buffer(kFrames * 2);
  for (auto _ : state) {
    dravelin::render_buffer(cells, buffer, 2, kRate);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}
BENCHMARK(BM_RenderBuffer);

void BM_BareSineLoop(benchmark::State& state) {
  std::vector<float> buffer(kFrames * 2);
  const float left_inc = (192.5f * kTwoPi) / kRate;
  const float right_inc = (207.5f * kTwoPi) / kRate;
  float pl = 0.0f, pr = 0.0f;
  for (auto _ : state) {
    float* out = buffer.data();
    for (std::size_t i = 0; i < kFrames; ++i, out += 2) {
      out[0] = std::sin(pl);
      pl = std::fmod(pl + left_inc, kTwoPi);
      out[1] = std::sin(pr);
      pr = std::fmod(pr + right_inc, kTwoPi);
    }
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}
BENCHMARK(BM_BareSineLoop);

}  // namespace

BENCHMARK_MAIN();
