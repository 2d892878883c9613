// The agent's HTTP server over the real services, for load tests with wrk (bench/http.sh):
// the whole middleware chain, JSON encoding and the process logger writing to standard error.
//
//   http_server 127.0.0.1:18083 2>/dev/null
//
// Serves until SIGINT or SIGTERM. Creates are not meant to be driven here: there is no fake
// systemctl on PATH.
#include <csignal>
#include <cstdio>
#include <future>

#include "internal/biz/greeter.h"
#include "internal/biz/ipvs_usecase.h"
#include "internal/data/data.h"
#include "internal/data/greeter_repo.h"
#include "internal/data/ipvs_repo.h"
#include "internal/server/http.h"
#include "internal/service/greeter_service.h"
#include "internal/service/ipvs_service.h"
#include "pkg/contrib/logging/default_logger.h"
#include "pkg/encoding/json/options.h"
#include "pkg/log/process_logger.h"
#include "pkg/procs/pool.h"
#include "pkg/procs/worker_pool.h"

int main(int argc, char** argv) {
  using namespace ravelin;
  if (argc != 2) {
    std::fprintf(stderr, "usage: http_server HOST:PORT\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  procs::SizeWorkerPool();
  encoding::json::UseProtoNames(true);
  auto logger = log::NewProcessLogger(logging::NewDefaultLogger(), false,
                                      log::Identity{"bench", "ravelin", "bench"});
  log::SetGlobal(logger);
  auto data = data::NewData(logger)->data;
  auto greeter = service::NewGreeterService(
      biz::NewGreeterUsecase(data::NewGreeterRepo(data, logger), logger));
  auto ipvs = service::NewIpvsService(biz::NewIpvsUsecase(data::NewIpvsRepo(data, logger), logger));
  conf::Server c;
  c.mutable_http()->set_enable(true);
  c.mutable_http()->set_addr(argv[1]);
  auto srv = server::NewHTTPServer(c, greeter, ipvs, logger, procs::NewWorkerPool());
  auto served = std::async(std::launch::async, [&] { return srv->Start(Context::Background()); });
  int sig = 0;
  sigwait(&stop, &sig);
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(10));
  (void)srv->Stop(ctx);  // the figures are taken; how the stop went does not matter here
  Result<void> r = served.get();
  if (!r) std::fprintf(stderr, "%s\n", r.error().Text().c_str());
  return r ? 0 : 2;
}
