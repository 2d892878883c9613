// The cost of one info line (the seven fixed fields and a message) through the whole process
// logger to a sink that discards it, in each line form; and of a warn line, which also carries
// a stack trace, both the first one of a process and later ones.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "pkg/contrib/logging/default_logger.h"
#include "pkg/exec/exec.h"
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

// A line through the process-wide slot, as the servers and the configuration loader write
// theirs: each line reads the slot once.
void BM_InfoLineThroughGlobal(benchmark::State& state) {
  if (state.thread_index() == 0) {
    logging::Settings settings = logging::ProductionSettings();
    settings.sampling.reset();
    log::SetGlobal(NewLogger(settings).logger());
  }
  for (auto _ : state) log::Helper(log::Global()).Info("Listing IPVS clusters");
}
BENCHMARK(BM_InfoLineThroughGlobal)->ThreadRange(1, 2);

// The read alone: the logger current in the slot, held and released. A process that has never
// started a thread counts references without atomic instructions; the agent always has threads.
void BM_ReadGlobal(benchmark::State& state) {
  std::thread([] {}).join();
  for (auto _ : state) benchmark::DoNotOptimize(std::shared_ptr<log::Logger>(log::Global()));
}
BENCHMARK(BM_ReadGlobal)->ThreadRange(1, 2);

// A warn line once the process has written others: the stack trace with its frames resolved.
void BM_WarnLineConsole(benchmark::State& state) {
  log::Helper h = NewLogger(logging::DevelopmentSettings());
  h.Warn("the first, which waits for the program's tables");
  for (auto _ : state) h.Warn("reload slow");
}
BENCHMARK(BM_WarnLineConsole);

// The first warn line of a process: each iteration starts this program afresh with
// kFirstWarnLine, which builds the default logger as start-up does, idles for half a second as
// a server would before its first failing request, then writes one warn line. The time is that
// line's; "cpu_ms" is the CPU time the process spent from before the logger was built until
// after the line (threads included), "rss_KB" how much its resident memory grew meanwhile.
constexpr char kFirstWarnLine[] = "--first-warn-line";

void BM_FirstWarnLine(benchmark::State& state) {
  double cpu_ms = 0;
  double rss_kb = 0;
  for (auto _ : state) {
    exec::Output out =
        exec::CombinedOutput(Context::Background(), "/proc/self/exe", {kFirstWarnLine});
    double line_ns = 0, cpu_ns = 0, rss = 0;
    if (out.error ||
        std::sscanf(out.combined.c_str(), "%lf %lf %lf", &line_ns, &cpu_ns, &rss) != 3) {
      state.SkipWithError(out.error ? out.error->Text().c_str() : out.combined.c_str());
      break;
    }
    state.SetIterationTime(line_ns / 1e9);
    cpu_ms += cpu_ns / 1e6;
    rss_kb += rss;
  }
  state.counters["cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
  state.counters["rss_KB"] = benchmark::Counter(rss_kb, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FirstWarnLine)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);

long ResidentKB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

std::chrono::nanoseconds ProcessCpu() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// The child of BM_FirstWarnLine; prints the line's time and the CPU time in nanoseconds and the
// growth of resident memory in KB.
int FirstWarnLine() {
  unsetenv("APP_ENV");
  const long rss_before = ResidentKB();
  const auto cpu_before = ProcessCpu();
  log::Helper h(log::NewProcessLogger(logging::NewDefaultLogger({[](logging::Settings& s) {
                                        s.output = std::make_shared<DiscardSink>();
                                      }}),
                                      false, {"lb-node-1", "ravelin", "1a2b3c4d"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto start = std::chrono::steady_clock::now();
  h.Warn("reload slow");
  const auto line = std::chrono::steady_clock::now() - start;
  std::printf("%lld %lld %ld\n", static_cast<long long>(line.count()),
              static_cast<long long>((ProcessCpu() - cpu_before).count()),
              ResidentKB() - rss_before);
  return 0;
}

}  // namespace
}  // namespace ravelin

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], ravelin::kFirstWarnLine) == 0) {
    return ravelin::FirstWarnLine();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
