/*
 * Builds the agent's objects from the configuration, from the data layer up through use cases and
 * services to the servers and the app. checkAssembly does the part that can be tried without
 * starting anything; wireApp runs it first and builds from the options, tokens and TLS settings it
 * returns. Metrics, the token check and the HTTP server are optional and are passed on as null
 * pointers when absent. Once the data layer exists, its cleanup has to run on every way out:
 * wireApp runs it on failure and otherwise hands it to the caller.
 */
#include "cmd/ravelin/wire.h"

#include <fmt/format.h>

#include "cmd/ravelin/version.h"
#include "internal/biz/greeter.h"
#include "internal/biz/ipvs_usecase.h"
#include "internal/data/data.h"
#include "internal/data/greeter_repo.h"
#include "internal/data/ipvs_repo.h"
#include "internal/server/grpc.h"
#include "internal/server/health.h"
#include "internal/server/http.h"
#include "internal/server/ipvs_reads.h"
#include "internal/server/metrics.h"
#include "internal/server/tls.h"
#include "internal/service/greeter_service.h"
#include "internal/service/ipvs_service.h"
#include "pkg/exec/exec.h"
#include "pkg/fsys/file_system.h"
#include "pkg/procs/pool.h"

namespace ravelin {
namespace {

// The accepted tokens when server.auth.token_file names a file; null when it names none.
Result<std::shared_ptr<auth::Tokens>> OpenTokens(const conf::Server& server,
                                                 const std::shared_ptr<log::Logger>& logger) {
  const std::string& path = server.auth().token_file();
  // Null here is a success: wireApp then makes no authenticator.
  if (path.empty()) return nullptr;
  auto tokens = auth::Tokens::Open(path, logger);
  if (!tokens) {
    return Fail(fmt::format("config: server.auth.token_file: {}", tokens.error().Text()));
  }
  return std::shared_ptr<auth::Tokens>(std::move(*tokens));
}

// The metrics path against the routes the HTTP server would have: the server is made, with
// no services behind its routes, but never binds.
Result<void> CheckMetricsPath(const conf::Server& server,
                              const std::shared_ptr<log::Logger>& logger) {
  std::shared_ptr<server::Metrics> metrics = server::Metrics::New(server, {});
  if (!metrics) return {};
  // No request ever reaches this server, so null services and a pool of one worker are enough; it
  // is dropped on return.
  auto http = server::NewHTTPServer(server, nullptr, nullptr, transport::Dispatch::kInline, logger,
                                    std::make_shared<procs::WorkerPool>(1));
  return metrics->Serve(*http);
}

}  // namespace

// The checks run in a fixed order and stop at the first failure, so a configuration with both a
// bad token file and a bad TLS file reports only the token file. The results are returned so that
// wireApp uses the very values that were checked, without reading the files a second time.
Result<Checked> checkAssembly(const conf::Server& server, const conf::Data& data_conf,
                              const std::shared_ptr<log::Logger>& logger) {
  auto options = data::NewLdirectordOptions(data_conf);
  if (!options) return Fail(options.error());
  auto tokens = OpenTokens(server, logger);
  if (!tokens) return Fail(tokens.error());
  auto tls = server::ReadGRPCTLS(server);
  if (!tls) return Fail(tls.error());
  auto http_tls = server::ReadHTTPTLS(server);
  if (!http_tls) return Fail(http_tls.error());
  if (auto free = CheckMetricsPath(server, logger); !free) return Fail(free.error());
  return Checked{std::move(*options), std::move(*tokens), std::move(*tls), std::move(*http_tls)};
}

Result<Wired> wireApp(const conf::Server& server, const conf::Data& data_conf,
                      const std::shared_ptr<log::Logger>& logger, const log::Identity& identity) {
  // Before anything is made: a bad setting or an unusable token or TLS file ends the start
  // with nothing to clean up.
  auto checked = checkAssembly(server, data_conf, logger);
  if (!checked) return Fail(checked.error());
  // From here on a failure has to run made->cleanup before returning.
  auto made = data::NewData(logger);
  if (!made) return Fail(made.error());
  std::shared_ptr<data::Data> d = made->data;

  auto greeter =
      service::NewGreeterService(biz::NewGreeterUsecase(data::NewGreeterRepo(d, logger), logger));
  std::shared_ptr<server::Metrics> metrics =
      server::Metrics::New(server, {version::kVersion, version::kRevision});
  // The use case and the repository report to this same observer; it is null when there are no
  // metrics.
  std::shared_ptr<biz::ApplyObserver> applies = metrics ? metrics->applies() : nullptr;
  // Takes the limits and the audit setting now, because the next statement moves the options away.
  const biz::IpvsUsecaseOptions checks{checked->options.limits, checked->options.audit, applies};
  auto repo =
      data::NewIpvsRepo(d, logger, exec::NewRunner(), std::make_shared<fsys::OSFileSystem>(),
                        std::move(checked->options), applies);
  auto ipvs = service::NewIpvsService(biz::NewIpvsUsecase(repo, logger, checks));

  // One pool runs the handlers of both servers.
  auto pool = procs::NewWorkerPool();
  // Stays null without a token file; both servers are given the same pointer.
  std::shared_ptr<const auth::Authenticator> authenticator;
  if (checked->tokens != nullptr) {
    authenticator = std::make_shared<const auth::Authenticator>(checked->tokens);
  }
  // Worked out once, so that both servers dispatch their reads alike.
  const transport::Dispatch reads = server::IpvsReads(data_conf);
  auto grpc =
      server::NewGRPCServer(server, greeter, ipvs, reads, logger, pool, authenticator,
                            std::move(checked->tls), metrics ? metrics->grpc_requests() : nullptr);
  auto http = server::NewHTTPServer(server, greeter, ipvs, reads, logger, pool, authenticator,
                                    std::move(checked->http_tls),
                                    metrics ? metrics->http_requests() : nullptr);
  auto health = server::NewHealthServer(logger, http, d);
  if (metrics) {
    metrics->WatchHealth(health->service());
    // checkAssembly tried this on a throwaway server; here it is done on the one that will run. It
    // is the only step after NewData that reports a failure, hence the cleanup.
    if (auto served = metrics->Serve(*http); !served) {
      made->cleanup();
      return Fail(served.error());
    }
  }

  // The caller must run the cleanup after the app has stopped, since the services still use the
  // data until then. The tokens can be moved out here because the authenticator was made from them
  // earlier.
  return Wired{newApp(logger, identity, grpc, http, health), made->cleanup, health,
               std::move(checked->tokens)};
}

// The list starts with gRPC. When http is null, the health server is left out along with it, so
// the app runs either one server or three.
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
