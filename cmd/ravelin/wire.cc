#include "cmd/ravelin/wire.h"

#include "internal/biz/greeter.h"
#include "internal/biz/ipvs_usecase.h"
#include "internal/data/data.h"
#include "internal/data/greeter_repo.h"
#include "internal/data/ipvs_repo.h"
#include "internal/server/grpc.h"
#include "internal/server/health.h"
#include "internal/server/http.h"
#include "internal/service/greeter_service.h"
#include "internal/service/ipvs_service.h"
#include "pkg/exec/exec.h"
#include "pkg/fsys/file_system.h"
#include "pkg/procs/pool.h"

namespace ravelin {

Result<Wired> wireApp(const conf::Server& server, const conf::Data& data_conf,
                      const std::shared_ptr<log::Logger>& logger, const log::Identity& identity) {
  // Before anything is made: a bad setting ends the start with nothing to clean up.
  auto options = data::NewLdirectordOptions(data_conf);
  if (!options) return Fail(options.error());
  auto made = data::NewData(logger);
  if (!made) return Fail(made.error());
  std::shared_ptr<data::Data> d = made->data;

  auto greeter =
      service::NewGreeterService(biz::NewGreeterUsecase(data::NewGreeterRepo(d, logger), logger));
  const biz::IpvsUsecaseOptions checks{options->limits, options->audit};
  auto repo = data::NewIpvsRepo(d, logger, exec::NewRunner(),
                                std::make_shared<fsys::OSFileSystem>(), std::move(*options));
  auto ipvs = service::NewIpvsService(biz::NewIpvsUsecase(repo, logger, checks));

  // One pool runs the handlers of both servers.
  auto pool = procs::NewWorkerPool();
  auto grpc = server::NewGRPCServer(server, greeter, ipvs, logger, pool);
  auto http = server::NewHTTPServer(server, greeter, ipvs, logger, pool);
  auto health = server::NewHealthServer(logger, http, d);

  return Wired{newApp(logger, identity, grpc, http, health), made->cleanup, health};
}

std::unique_ptr<app::App> newApp(const std::shared_ptr<log::Logger>& logger,
                                 const log::Identity& identity,
                                 std::shared_ptr<transport::grpc::Server> grpc,
                                 std::shared_ptr<transport::http::Server> http,
                                 std::shared_ptr<health::Server> health) {
  app::Options opts;
  opts.identity = identity;
  opts.logger = logger;
  opts.servers.push_back(std::move(grpc));
  if (http) {
    opts.servers.push_back(std::move(http));
    opts.servers.push_back(std::move(health));
  }
  return std::make_unique<app::App>(std::move(opts));
}

}  // namespace ravelin
