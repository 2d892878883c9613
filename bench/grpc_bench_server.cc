// The agent's gRPC server, as NewGRPCServer builds it, with the real service objects and
// the process logger, for load from h2load (bench/grpc_load.sh). Nothing it serves under load
// writes a file: ListIpvsClusters only logs.
// Usage: grpc_bench_server PORT   (serves on 127.0.0.1:PORT until SIGINT or SIGTERM)

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "internal/biz/greeter.h"
#include "internal/biz/ipvs_usecase.h"
#include "internal/data/data.h"
#include "internal/data/greeter_repo.h"
#include "internal/data/ipvs_repo.h"
#include "internal/server/grpc.h"
#include "internal/service/greeter_service.h"
#include "internal/service/ipvs_service.h"
#include "pkg/contrib/logging/default_logger.h"
#include "pkg/log/process_logger.h"
#include "pkg/procs/pool.h"

int main(int argc, char** argv) {
  using namespace ravelin;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto logger =
      log::NewProcessLogger(logging::NewDefaultLogger(), false, {"bench", "ravelin", "bench"});
  log::SetGlobal(logger);
  auto data = data::NewData(logger);
  if (!data) return 1;
  auto ipvs =
      service::NewIpvsService(biz::NewIpvsUsecase(data::NewIpvsRepo(data->data, logger), logger));
  auto greeter = service::NewGreeterService(
      biz::NewGreeterUsecase(data::NewGreeterRepo(data->data, logger), logger));
  conf::Server c;
  c.mutable_grpc()->set_addr(std::string("127.0.0.1:") + argv[1]);
  auto srv = server::NewGRPCServer(c, greeter, ipvs, logger, procs::NewWorkerPool());

  auto [run, cancel] = WithCancel(Context::Background());
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stop, &sig);
    auto [ctx, done] = WithTimeout(Context::Background(), std::chrono::seconds(10));
    (void)srv->Stop(ctx);
    done();
  });
  Result<void> r = srv->Start(run);
  ::kill(::getpid(), SIGTERM);  // the waiter's turn, when Start ended on its own
  waiter.join();
  cancel();
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().Text().c_str());
    return 1;
  }
  return 0;
}
