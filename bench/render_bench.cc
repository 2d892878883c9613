// Rendering and writing a large ldirectord file (1000 services × 100 real servers, with a peer
// VIP: about 6 MB) beside the atomic write of the same bytes already rendered, and the render
// alone. The write syncs the file and its directory, so both written cases run on wall time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <source_location>
#include <span>
#include <string>

#include "bench/large_cluster.h"
#include "internal/biz/ipvs.h"
#include "internal/data/ldirectord_config.h"
#include "pkg/context/context.h"
#include "pkg/fsys/file_system.h"
#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/fsys/write_file.h"
#include "pkg/log/log.h"

namespace ravelin {
namespace {

// Whatever is logged through this is dropped, so no log output enters the timings.
class DiscardLogger final : public log::Logger {
 public:
  void Log(log::Level, std::span<const log::Value>, const std::source_location&,
           const Context*) override {}
};

// The request is a temporary: the pointer into it holds only until the conversion returns, within
// this one statement.
biz::IpvsCluster BigCluster(const std::string& path) {
  return biz::ConvertFromProtobuf(&bench::LargeCluster(path).cluster());
}

// Called outside the timed loops. A failed render aborts the program, as there is no benchmark
// state here through which to report it.
std::string Rendered(const biz::IpvsCluster& cluster) {
  auto text = data::RenderLdirectordConfig(cluster);
  if (!text) std::abort();
  return std::move(*text);
}

// One render before the loop gives the byte count. Every iteration then renders the same cluster
// over the same path, so that count holds for each of them.
void BM_RenderAndWriteAtomic(benchmark::State& state) {
  fsys::testing::TempDir dir;
  const biz::IpvsCluster cluster = BigCluster(dir.Join("ldirectord.cf"));
  const size_t bytes = Rendered(cluster).size();
  const log::Helper logger(std::make_shared<DiscardLogger>());
  const Context ctx = Context::Background();
  for (auto _ : state) {
    if (!data::GenerateLdirectordConfig(ctx, cluster, logger, fsys::OS())) {
      state.SkipWithError("generate failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RenderAndWriteAtomic)->UseRealTime()->Unit(benchmark::kMillisecond);

// The text is rendered before timing starts, so the gap between this case and
// BM_RenderAndWriteAtomic is roughly the cost of rendering.
void BM_WriteAtomicPrerendered(benchmark::State& state) {
  fsys::testing::TempDir dir;
  const std::string path = dir.Join("ldirectord.cf");
  const std::string text = Rendered(BigCluster(path));
  for (auto _ : state) {
    if (!fsys::WriteFileAtomic(fsys::OS(), path, text)) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WriteAtomicPrerendered)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Render(benchmark::State& state) {
  // The path is empty because this case writes nothing.
  const biz::IpvsCluster cluster = BigCluster("");
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = data::RenderLdirectordConfig(cluster);
    if (!text) {
      state.SkipWithError("render failed");
      break;
    }
    // Each pass renders the same cluster, so the last size stands for all: 10 passes of 6 MB count
    // as 60 MB. It stays 0 if the first render fails.
    bytes = text->size();
    benchmark::DoNotOptimize(text->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Render)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ravelin

BENCHMARK_MAIN();
