// The process entry: fixes the identity, makes the process-wide settings, reads the command
// line, installs the process logger, reads the configuration into Bootstrap, assembles the
// agent and runs it until it is stopped. -t stops after the checks of the configuration, and
// -render prints the ldirectord file of a create body without any configuration.
//
// Every way out after the loader exists closes it, after the clean-up of the assembly when
// there is one; a fatal error's text is then written to standard error directly (a fatal log
// entry would end the process with 1, not 2). The loader keeps watching the configuration
// for the whole run.

#include <limits.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "cmd/ravelin/render.h"
#include "cmd/ravelin/version.h"
#include "cmd/ravelin/wire.h"
#include "conf/conf.pb.h"
#include "internal/conf/check.h"
#include "pkg/config/config.h"
#include "pkg/config/file_source.h"
#include "pkg/contrib/confdecoder/normal_decoder.h"
#include "pkg/contrib/logging/default_logger.h"
#include "pkg/encoding/json/options.h"
#include "pkg/encoding/proto/log_handler.h"
#include "pkg/flag/flag.h"
#include "pkg/log/log.h"
#include "pkg/log/process_logger.h"
#include "pkg/procs/worker_pool.h"

namespace ravelin {
namespace {

constexpr char kName[] = "ravelin";

// The instance id; empty when the host name cannot be read. glibc refuses a buffer without
// room for the terminating null, so the whole buffer is offered.
std::string HostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof(buf)) != 0) return "";
  return buf;
}

struct Settings {
  std::string conf;
  bool debug = false;
  std::string render;  // empty: not asked
  bool test = false;
  bool version = false;
};

void DeclareFlags(flag::FlagSet* flags, Settings* settings) {
  flags->String(&settings->conf, "conf", "../../configs", "config path, eg: -conf /data/conf");
  flags->Bool(&settings->debug, "debug", false, "debug mode, eg: -debug true");
  flags->String(&settings->render, "render", "",
                "print the ldirectord file of a create body in JSON (- for standard input) and "
                "exit, eg: -render cluster.json");
  flags->Bool(&settings->test, "t", false,
              "test the configuration and exit, eg: -t -conf /data/conf");
  flags->Bool(&settings->version, "version", false, "print the version and exit");
  // The usage text lists -conf and -debug alone, as it always has; the man page has the rest.
  for (const char* later : {"render", "t", "version"}) flags->Hide(later);
}

// The assembly reads all three sections; without one of them nothing could be built.
Result<void> RequireSections(const conf::Bootstrap& bc) {
  if (!bc.has_server()) return Fail("config: the section \"server\" is missing");
  if (!bc.server().has_http()) return Fail("config: the section \"server.http\" is missing");
  if (!bc.server().has_grpc()) return Fail("config: the section \"server.grpc\" is missing");
  return {};
}

// Loads the configuration and reads it into Bootstrap.
Result<conf::Bootstrap> ReadBootstrap(config::Config* loader) {
  if (auto r = loader->Load(); !r) return Fail(r.error());
  conf::Bootstrap bc;
  if (auto r = loader->Scan(&bc); !r) return Fail(r.error());
  if (auto r = RequireSections(bc); !r) return Fail(r.error());
  if (auto r = conf::CheckServer(bc.server()); !r) return Fail(r.error());
  if (auto r = conf::CheckData(bc.data()); !r) return Fail(r.error());
  return bc;
}

// -render: the file on standard output and 0, or the error on standard error and 2. Reads no
// configuration and writes no file.
int Render(const std::string& path) {
  auto body = ReadRenderInput(path);
  auto text = body ? RenderCreateBody(*body) : Result<std::string>(Fail(body.error()));
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().Text().c_str());
    return 2;
  }
  std::fwrite(text->data(), 1, text->size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 2;
}

// Closes the loader, then writes the error's text; the exit status of a failed start or run.
int Fatal(const Error& err, config::Config* loader) {
  (void)loader->Close();
  std::fprintf(stderr, "%s\n", err.Text().c_str());
  return 2;
}

int Main(int argc, char** argv) {
  procs::SizeWorkerPool();
  // As many malloc arenas as the process has CPUs to run on (the pool size), set before any
  // other thread exists. glibc's default, eight per CPU, lets gRPC's threads and the workers
  // each keep megabytes freed in an arena of their own: under 128 gRPC connections on one CPU,
  // 65 MB resident against 55 MB with one arena. But one arena for threads running on several
  // CPUs at once serialises every allocation behind its lock: on 4 CPUs, gRPC List -c128 -m10
  // ran at 45k calls/s against 76k with 4 arenas, and resident memory after it reached
  // 118-154 MB in half the rounds (39-79 MB with 4).
  mallopt(M_ARENA_MAX, procs::WorkerPoolSize());
  // A block of a MiB or more (a large body, its answer, a big cluster's text) is mapped on its
  // own and unmapped when freed, whichever arena and thread it came from. glibc's default
  // threshold rises to the size of each such block freed, after which they come from the
  // arenas, where what a thread frees after the pool's last trim stays resident: four
  // keep-alive connections that had each sent 20 MB held 18-23 MB once idle. The price: a
  // create of 1000 services of 100 real servers each takes 25 ms instead of 21 (fresh pages
  // for its large buffers), at a lower peak (55 MB instead of 60-67).
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // gRPC locks Abseil mutexes several times per call. Debian builds Abseil with its debug
  // checks, which record every lock in a process-wide graph to find lock-order cycles, under
  // one global lock: a fifth of gRPC's time per call. It is a developer's aid, off here.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  const log::Identity identity{HostName(), kName, version::kRevision};
  encoding::json::UseProtoNames(true);
  Settings settings;
  flag::FlagSet flags(argc > 0 ? argv[0] : kName);
  DeclareFlags(&flags, &settings);

  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  if (auto parsed = flags.Parse(args); !parsed) {
    flag::EarlyExit exit = flag::ExitFor(flags, parsed.error());
    std::fputs(exit.message.c_str(), stderr);
    return exit.status;
  }
  if (settings.version) {
    std::printf("%s %s (%s)\n", kName, version::kVersion, version::kRevision);
    return 0;
  }
  if (!settings.render.empty()) {
    if (settings.test) {
      std::fputs("-render and -t cannot be used together\n", stderr);
      return 2;
    }
    return Render(settings.render);
  }

  std::shared_ptr<log::Logger> logger =
      log::NewProcessLogger(logging::NewDefaultLogger(), settings.debug, identity);
  log::SetGlobal(logger);

  encoding::proto::RouteProtobufLogs(logger);

  std::vector<std::unique_ptr<config::Source>> sources;
  sources.push_back(config::NewFileSource(settings.conf));
  config::Config loader(std::move(sources), confdecoder::NormalDecoder);
  auto bootstrap = ReadBootstrap(&loader);
  if (!bootstrap) return Fatal(bootstrap.error(), &loader);
  if (settings.test) {
    auto checked = checkAssembly(bootstrap->server(), bootstrap->data(), logger);
    if (!checked) return Fatal(checked.error(), &loader);
    (void)loader.Close();
    std::puts("configuration ok");
    return 0;
  }
  auto wired = wireApp(bootstrap->server(), bootstrap->data(), logger, identity);
  if (!wired) return Fatal(wired.error(), &loader);
  auto run = wired->app->Run();
  wired->cleanup();
  if (!run) {
    // A request may still be running on a worker (its stop overran the deadline): end here,
    // without waiting for it in the destructors.
    (void)Fatal(run.error(), &loader);
    std::fflush(nullptr);
    std::_Exit(2);
  }
  // The loader's watch failing to stop changes nothing now: the run is over.
  (void)loader.Close();
  return 0;
}

}  // namespace
}  // namespace ravelin

int main(int argc, char** argv) { return ravelin::Main(argc, argv); }
