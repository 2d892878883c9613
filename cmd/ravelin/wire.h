#pragma once
// The object graph of the agent, made once in dependency order, and the application that
// runs its servers.

#include <functional>
#include <memory>
#include <optional>

#include "conf/conf.pb.h"
#include "internal/data/ldirectord_options.h"
#include "pkg/app/app.h"
#include "pkg/auth/tokens.h"
#include "pkg/contrib/health/server.h"
#include "pkg/log/log.h"
#include "pkg/log/process_logger.h"
#include "pkg/transport/grpc/server.h"
#include "pkg/transport/http/server.h"
#include "pkg/transport/tls/tls.h"

namespace ravelin {

struct Wired {
  std::unique_ptr<app::App> app;
  // Closes the data resources ("closing the data resources"); run once, after the run.
  std::function<void()> cleanup;
  // Kept for the life of the process: the health checker runs even when no server serves
  // its probe.
  std::shared_ptr<health::Server> health;
  // The accepted bearer tokens, watched for the life of the process; null without
  // server.auth.token_file.
  std::shared_ptr<auth::Tokens> tokens;
};

// What the assembly reads and checks before it makes anything.
struct Checked {
  data::LdirectordOptions options;
  // The accepted bearer tokens, watched from now on; null without server.auth.token_file.
  std::shared_ptr<auth::Tokens> tokens;
  std::optional<transport::grpc::TLS> tls;
  std::optional<transport::TLS> http_tls;
};

// The settings of `data_conf`, the token file of server.auth.token_file, the files of
// server.grpc.tls and server.http.tls and the path server.http.metrics_path (against the
// routes of the HTTP server), each read and checked; fails with "config: KEY: WHY" naming
// the first that cannot be used. What a start checks short of building and binding
// (and what -t checks).
Result<Checked> checkAssembly(const conf::Server& server, const conf::Data& data_conf,
                              const std::shared_ptr<log::Logger>& logger);

// Makes every component once: Data, the greeting chain, the cluster chain (with the settings
// of `data_conf`), the gRPC server, the HTTP server (none when server.http.enable is false),
// the health server with the one checker Data (its checker task starts now), and the
// application. Fails, before anything is made, when a setting of `data_conf` is refused
// ("config: data.ldirectord.KEY: WHY") or the token file of server.auth.token_file or a file
// of server.grpc.tls cannot be used, and when Data cannot be made.
Result<Wired> wireApp(const conf::Server& server, const conf::Data& data_conf,
                      const std::shared_ptr<log::Logger>& logger, const log::Identity& identity);

// The application: the gRPC server, then, when there is an HTTP server, the HTTP server and
// the health server. Installs `logger` again as the process-wide logger.
std::unique_ptr<app::App> newApp(const std::shared_ptr<log::Logger>& logger,
                                 const log::Identity& identity,
                                 std::shared_ptr<transport::grpc::Server> grpc,
                                 std::shared_ptr<transport::http::Server> http,
                                 std::shared_ptr<health::Server> health);

}  // namespace ravelin
