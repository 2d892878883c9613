#pragma once
// The gRPC server: grpc++ over a listening socket of our own, the built-in services
// (health, the service listing, reflection v1alpha and v1, channelz), and the services of the
// method table, each unary call with a time limit and the middleware chain.
//
//   auto srv = grpc::NewServer({grpc::Address(":9000"), grpc::Middleware({...}),
//                               grpc::Pool(pool)});
//   ipvs::v1::RegisterIpvsServer(*srv, svc);   // before Start
//   srv->Start(run_ctx);                        // blocks until Stop

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pkg/auth/authenticator.h"
#include "pkg/auth/refusal_log.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/log/log.h"
#include "pkg/middleware/middleware.h"
#include "pkg/procs/pool.h"
#include "pkg/transport/grpc/catalog.h"
#include "pkg/transport/grpc/health.h"
#include "pkg/transport/grpc/heap_trim.h"
#include "pkg/transport/grpc/service.h"
#include "pkg/transport/grpc/tls.h"
#include "pkg/transport/listener.h"
#include "pkg/transport/server_settings.h"
#include "pkg/transport/transport.h"

namespace grpc {
class Server;
namespace experimental {
class ExternalConnectionAcceptor;
}
}  // namespace grpc

namespace ravelin::transport::grpc {

class Dispatcher;

// The library's default, which the schema of the configuration also names.
inline constexpr int kDefaultMaxReceiveMessageSize = 4 * 1024 * 1024;

struct Settings : transport::ServerSettings {
  // Checks the bearer token of every call but those of grpc.health.v1.Health, before the
  // request is read; null: no check.
  std::shared_ptr<const auth::Authenticator> authenticator;
  // Serves TLS, and nothing in plain text; none: plain text.
  std::optional<TLS> tls;
  int max_receive_message_size = kDefaultMaxReceiveMessageSize;
  // Streams (calls) in progress on one connection at most; 0: the library's default, none.
  int max_concurrent_streams = 0;
  // The largest header block of a call, in bytes; 0: the library's default, 8192.
  int max_metadata_size = 0;
  // Compressed messages are refused with 12 (unimplemented) before they are inflated.
  bool refuse_compressed = false;
  // Health knows each registered service by its name, not only "".
  bool health_per_service = false;
};

using ServerOption = std::function<void(Settings&)>;

ServerOption Network(std::string network);
ServerOption Address(std::string address);
ServerOption Timeout(std::chrono::nanoseconds timeout);
// The middleware around every unary call, the first outermost.
ServerOption Middleware(std::vector<middleware::Middleware> steps);
ServerOption Logger(std::shared_ptr<log::Logger> logger);
ServerOption Pool(std::shared_ptr<procs::WorkerPool> pool);
ServerOption Authenticate(std::shared_ptr<const auth::Authenticator> authenticator);
ServerOption Tls(TLS tls);
ServerOption MaxReceiveMessageSize(int bytes);
ServerOption MaxConcurrentStreams(int streams);
// Counts each unary call and each call of an unknown method (Dispatcher::Count).
ServerOption CountRequests(std::shared_ptr<RequestStats> stats);
ServerOption MaxMetadataSize(int bytes);
// false: compressed messages are refused (Settings::refuse_compressed).
ServerOption Compression(bool accept);
// grpc.health.v1.Health answers each service registered with RegisterService by its name.
ServerOption HealthPerService();

class Server final : public transport::Server, public transport::Endpointer {
 public:
  // The defaults of Settings with `opts` laid over them, in order; the built-in services are
  // registered here.
  explicit Server(std::vector<ServerOption> opts);
  // Cancels what still runs. Start must have returned, or never run.
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Adds a service of the method table, which the health service then knows by its name.
  // Only before Start.
  void RegisterService(const ServiceDesc& desc);

  // Binds the listening socket on first use; "grpc://HOST:PORT".
  Result<std::string> Endpoint() override;

  // Logs "[gRPC] server listening on: %s", marks the health status SERVING and serves until
  // Stop. Every call's context derives from `ctx`. Returns no error after Stop, the error
  // that ended serving otherwise; at once, and without serving, when stopped before.
  Result<void> Start(const Context& ctx) override;

  // Marks the health status NOT_SERVING, stops accepting, ends open streams (Watch,
  // reflection) after their queued replies and waits for the unary calls in progress; when
  // `ctx` ends first, cancels those that are left. Then logs "[gRPC] server stopping".
  Result<void> Stop(const Context& ctx) override;

  const Settings& settings() const { return settings_; }
  const HealthStatus& health() const { return *health_; }

 private:
  // Adds a service to the dispatcher and the service listing.
  void Add(const ServiceDesc& desc);
  Result<void> Accept();
  log::Helper Log() const;

  Settings settings_;
  middleware::Middleware chain_;
  std::shared_ptr<HealthStatus> health_;
  std::shared_ptr<Catalog> catalog_;
  std::shared_ptr<Dispatcher> dispatcher_;

  std::mutex mu_;
  std::condition_variable accepting_done_;
  enum class State { kNew, kServing, kStopping, kStopped } state_ = State::kNew;
  bool accepting_ = false;
  std::optional<transport::Listener> listener_;
  std::string endpoint_;
  int wake_fd_ = -1;  // an eventfd that ends the accept loop
  std::unique_ptr<::grpc::Server> server_;
  // While serving: memory that a burst of streams left free goes back to the system.
  std::unique_ptr<HeapTrimmer> trimmer_;
  // With TLS: grpc++'s handshake for each accepted connection.
  std::unique_ptr<::grpc::experimental::ExternalConnectionAcceptor> tls_acceptor_;
};

std::shared_ptr<Server> NewServer(std::vector<ServerOption> opts = {});

}  // namespace ravelin::transport::grpc
