// The cost of one info line (the seven fixed fields and a message) through the whole process
// logger to a sink that discards it, in each line form.
#include <benchmark/benchmark.h>

#include "pkg/contrib/logging/default_logger.h"
#include "pkg/log/process_logger.h"

namespace ravelin {
namespace {

class DiscardSink final : public logging::Sink {
 public:
  Result<void> Write(std::string_view bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    return {};
  }
};

log::Helper NewLogger(logging::Settings settings) {
  settings.output = std::make_shared<DiscardSink>();
  auto base = logging::NewSinkAdapter(std::make_shared<logging::BaseLogger>(settings));
  return log::Helper(log::NewProcessLogger(base, false, {"lb-node-1", "ravelin", "1a2b3c4d"}));
}

void Run(benchmark::State& state, const log::Helper& h) {
  for (auto _ : state) h.Info("Listing IPVS clusters");
}

void BM_InfoLineConsole(benchmark::State& state) {
  Run(state, NewLogger(logging::DevelopmentSettings()));
}
BENCHMARK(BM_InfoLineConsole)->ThreadRange(1, 2);

// Sampling off, so that every line is encoded and written.
void BM_InfoLineJson(benchmark::State& state) {
  logging::Settings settings = logging::ProductionSettings();
  settings.sampling.reset();
  Run(state, NewLogger(settings));
}
BENCHMARK(BM_InfoLineJson)->ThreadRange(1, 2);

// With sampling, beyond the first 100 lines of a second most entries are dropped.
void BM_InfoLineJsonSampled(benchmark::State& state) {
  Run(state, NewLogger(logging::ProductionSettings()));
}
BENCHMARK(BM_InfoLineJsonSampled);

// A request-bound logger: the context is bound once per request, then one line.
void BM_BindAndInfoLineJson(benchmark::State& state) {
  logging::Settings settings = logging::ProductionSettings();
  settings.sampling.reset();
  log::Helper h = NewLogger(settings);
  Context ctx = Context::Background();
  for (auto _ : state) h.WithContext(ctx).Info("Listing IPVS clusters");
}
BENCHMARK(BM_BindAndInfoLineJson);

}  // namespace
}  // namespace ravelin

BENCHMARK_MAIN();
