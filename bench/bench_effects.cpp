// Speed of the picture effect passes on a 1920x1080 frame, in MPixel/s,
// beside a memcpy of the same buffer. Each pass includes building its
// tables, as the frame hook does for every frame. "plain" forces the loops
// without vector instructions (what CPUs without AVX-512 VBMI run).
// BM_BackToYUV420 is the hook path's way back from the bitmap into a
// yuv420p picture: our loops (vector, plain) against the scaler's own
// BGR24 -> yuv420p conversion (loaded at run time; skipped without it).
//
// Run: bench_effects [--benchmark_filter=...]; a summary table follows the
// usual output.

#include "Effects.h"
#include "core/AVOwners.h"
#include "core/Bitmap24.h"
#include "core/FFmpegLoader.h"
#include "video/PixelConvert.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr double kMPixels = kWidth * kHeight / 1e6;

// A frame like video: smooth gradients with a little noise.
TBitmap24 MakeFrame() {
  TBitmap24 b(kWidth, kHeight);
  std::mt19937 rng(1);
  for (int y = 0; y < kHeight; ++y) {
    uint8_t *p = b.ScanLine(y);
    for (int x = 0; x < kWidth; ++x, p += 3) {
      const int n = static_cast<int>(rng() % 9) - 4;
      p[0] = static_cast<uint8_t>(std::clamp(x * 255 / kWidth + n, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(y * 255 / kHeight + n, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp((x + y) * 255 / (kWidth + kHeight) + n, 0, 255));
    }
  }
  return b;
}

void SetRate(benchmark::State &state) {
  state.counters["MPixel/s"] = benchmark::Counter(kMPixels, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Memcpy(benchmark::State &state) {
  const TBitmap24 src = MakeFrame();
  TBitmap24 dst(kWidth, kHeight);
  for (auto _ : state) {
    std::memcpy(dst.Bits(), src.Bits(), src.ByteCount());
    benchmark::DoNotOptimize(dst.Bits());
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

// The passes run in place on one frame; the values keep the pictures from
// collapsing to one colour over many iterations (and the vector loops do the
// same work whatever the pixels are).
void BM_BrightnessContrastSaturation(benchmark::State &state) {
  const bool old = effects_detail::ForcePlainLoops(state.range(0) != 0);
  TBitmap24 frame = MakeFrame();
  int i = 0;
  for (auto _ : state) {
    const int flip = (i++ & 1);
    ApplyBrightnessContrastSaturation(frame, flip ? 280 : 240, flip ? 10 : -10, flip ? 300 : 220);
    benchmark::ClobberMemory();
  }
  effects_detail::ForcePlainLoops(old);
  SetRate(state);
}

void BM_Exposure(benchmark::State &state) {
  const bool old = effects_detail::ForcePlainLoops(state.range(0) != 0);
  TBitmap24 frame = MakeFrame();
  int i = 0;
  for (auto _ : state) {
    ApplyExposure(frame, (i++ & 1) ? 60.0 : -60.0);
    benchmark::ClobberMemory();
  }
  effects_detail::ForcePlainLoops(old);
  SetRate(state);
}

// Arg 0: our vector loops, 1: our plain loops, 2: the scaler.
void BM_BackToYUV420(benchmark::State &state) {
  const TBitmap24 frame = MakeFrame();
  std::vector<uint8_t> y(kWidth * kHeight), u(kWidth * kHeight / 4), v(u.size());
  uint8_t *planes[4] = {y.data(), u.data(), v.data(), nullptr};
  int strides[4] = {kWidth, kWidth / 2, kWidth / 2, 0};
  if (state.range(0) == 2) {
    if (!FFLoader().LoadLibs(CONVERTER_LIBS)) {
      state.SkipWithError("media libraries not loaded");
      return;
    }
    const TSwsPtr sws(ff.sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                        SWS_BICUBIC, nullptr, nullptr, nullptr));
    const uint8_t *src[4] = {frame.ScanLine(0), nullptr, nullptr, nullptr};
    const int srcStride[4] = {frame.Stride(), 0, 0, 0};
    for (auto _ : state) {
      ff.sws_scale(sws.get(), src, srcStride, 0, kHeight, planes, strides);
      benchmark::ClobberMemory();
    }
  } else {
    const bool old = pixel_convert_detail::ForcePlainLoops(state.range(0) != 0);
    for (auto _ : state) {
      BGR24ToYUV420(frame.ScanLine(0), frame.Stride(), kWidth, 0, kHeight, planes, strides, false);
      benchmark::ClobberMemory();
    }
    pixel_convert_detail::ForcePlainLoops(old);
  }
  SetRate(state);
}

void LoopArgs(benchmark::internal::Benchmark *b) {
  if (effects_detail::HaveVectorLoops())
    b->Arg(0);
  b->Arg(1);
  b->ArgName("plain");
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_BrightnessContrastSaturation)->Apply(LoopArgs);
BENCHMARK(BM_Exposure)->Apply(LoopArgs);
BENCHMARK(BM_BackToYUV420)->Arg(0)->Arg(1)->Arg(2)->ArgName("vector_plain_scaler");

// Prints the usual output, then MPixel/s of every run beside memcpy's.
class TSummaryReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration)
        continue;
      const auto it = r.counters.find("MPixel/s");
      if (it != r.counters.end())
        FRates.emplace_back(r.benchmark_name(), it->second.value);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    double copy = 0;
    for (const auto &[name, rate] : FRates)
      if (name.rfind("BM_Memcpy", 0) == 0)
        copy = rate;
    std::printf("\n%-44s %12s %10s\n", "1920x1080 frame, one core", "MPixel/s", "of memcpy");
    for (const auto &[name, rate] : FRates)
      std::printf("%-44s %12.0f %9.0f%%\n", name.c_str(), rate, copy > 0 ? 100.0 * rate / copy : 0.0);
    std::printf("(vector loops %s on this CPU)\n", effects_detail::HaveVectorLoops() ? "available" : "not available");
  }

private:
  std::vector<std::pair<std::string, double>> FRates;
};

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  TSummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
