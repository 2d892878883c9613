#include "pkg/transport/grpc/server.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <grpcpp/ext/channelz_service_plugin.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_posix.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "pkg/fsys/errno_text.h"
#include "pkg/transport/grpc/dispatcher.h"
#include "pkg/transport/grpc/library_log.h"
#include "pkg/transport/grpc/metadata.h"
#include "pkg/transport/grpc/reflection.h"

namespace ravelin::transport::grpc {
namespace {

using ::grpc::health::v1::HealthCheckResponse;

constexpr char kChannelz[] = "grpc.channelz.v1.Channelz";
constexpr std::chrono::milliseconds kFirstBackoff{5};
constexpr std::chrono::milliseconds kMaxBackoff{1000};
// How often a stop looks whether its context has ended while handlers still run, and how
// long it then still waits for them.
constexpr std::chrono::milliseconds kHandlerPoll{20};
constexpr std::chrono::milliseconds kHandlerGrace{1000};
// How often the heap is looked at, and how much of it may lie free before it is trimmed: a
// trim walks every arena, so it is left for when a burst has left many megabytes.
constexpr std::chrono::milliseconds kTrimPeriod{1000};
constexpr size_t kTrimSlack = size_t{64} << 20;

// The methods of a service that the library serves, from its schema.
std::vector<std::string> MethodsOf(const std::string& service) {
  std::vector<std::string> methods;
  const auto* desc = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(service);
  for (int i = 0; desc != nullptr && i < desc->method_count(); ++i) {
    methods.push_back(desc->method(i)->name());
  }
  return methods;
}

// Errors of accept(2) that concern one connection, not the listener: Linux reports a
// connection's pending network error this way.
bool ConnectionError(int err) {
  switch (err) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Errors that pass once other connections close or memory frees up.
bool ResourceError(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

}  // namespace

ServerOption Network(std::string network) {
  return [network = std::move(network)](Settings& s) { s.network = network; };
}
ServerOption Address(std::string address) {
  return [address = std::move(address)](Settings& s) { s.address = address; };
}
ServerOption Timeout(std::chrono::nanoseconds timeout) {
  return [timeout](Settings& s) { s.timeout = timeout; };
}
ServerOption Middleware(std::vector<middleware::Middleware> steps) {
  return [steps = std::move(steps)](Settings& s) { s.middleware = steps; };
}
ServerOption Logger(std::shared_ptr<log::Logger> logger) {
  return [logger = std::move(logger)](Settings& s) { s.logger = logger; };
}
ServerOption Pool(std::shared_ptr<procs::WorkerPool> pool) {
  return [pool = std::move(pool)](Settings& s) { s.pool = pool; };
}
ServerOption Authenticate(std::shared_ptr<const auth::Authenticator> authenticator) {
  return
      [authenticator = std::move(authenticator)](Settings& s) { s.authenticator = authenticator; };
}
ServerOption Tls(TLS tls) {
  return [tls = std::move(tls)](Settings& s) { s.tls = tls; };
}
ServerOption MaxReceiveMessageSize(int bytes) {
  return [bytes](Settings& s) { s.max_receive_message_size = bytes; };
}
ServerOption CountRequests(std::shared_ptr<RequestStats> stats) {
  return [stats = std::move(stats)](Settings& s) { s.stats = stats; };
}
ServerOption MaxConcurrentStreams(int streams) {
  return [streams](Settings& s) { s.max_concurrent_streams = streams; };
}

ServerOption MaxMetadataSize(int bytes) {
  return [bytes](Settings& s) { s.max_metadata_size = bytes; };
}
ServerOption Compression(bool accept) {
  return [accept](Settings& s) { s.refuse_compressed = !accept; };
}

ServerOption HealthPerService() {
  return [](Settings& s) { s.health_per_service = true; };
}

Server::Server(std::vector<ServerOption> opts) {
  for (const ServerOption& o : opts) o(settings_);
  if (settings_.pool == nullptr) settings_.pool = procs::NewWorkerPool();
  chain_ = middleware::Chain(settings_.middleware);
  health_ = std::make_shared<HealthStatus>();
  catalog_ = std::make_shared<Catalog>();
  dispatcher_ = std::make_shared<Dispatcher>(settings_.pool, settings_.timeout, Log().logger());
  if (settings_.authenticator != nullptr) {
    dispatcher_->Authenticate(settings_.authenticator,
                              std::make_shared<auth::RefusalLog>("[gRPC]", settings_.logger));
  }
  if (settings_.tls && !settings_.tls->client_ca.empty()) dispatcher_->NameClientCertificates();
  if (settings_.stats != nullptr) dispatcher_->Count(settings_.stats);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  for (const ServiceDesc& desc :
       {HealthService(health_), MetadataService(catalog_), ReflectionV1AlphaService(catalog_),
        ReflectionV1Service(catalog_)}) {
    Add(desc);
  }
  catalog_->Add(kChannelz, MethodsOf(kChannelz));
}

Server::~Server() {
  if (server_ != nullptr) {
    dispatcher_->CancelAll();
    server_->Shutdown();
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

log::Helper Server::Log() const {
  return log::Helper(settings_.logger != nullptr ? settings_.logger : log::Global());
}

void Server::RegisterService(const ServiceDesc& desc) {
  if (settings_.health_per_service) health_->Serve(desc.name);
  Add(desc);
}

void Server::Add(const ServiceDesc& desc) {
  std::vector<std::string> methods;
  for (const MethodDesc& m : desc.methods) methods.push_back(m.name);
  for (const StreamDesc& s : desc.streams) methods.push_back(s.name);
  catalog_->Add(desc.name, std::move(methods));
  dispatcher_->Add(desc, chain_);
}

Result<std::string> Server::Endpoint() {
  std::lock_guard lock(mu_);
  if (endpoint_.empty()) {
    auto l = transport::Listen(settings_.network, settings_.address);
    if (!l) return Fail(l.error());
    auto url = transport::EndpointURL("grpc", settings_.address, *l);
    if (!url) return Fail(url.error());
    // The accept loop takes every pending connection until none is left.
    if (::fcntl(l->fd(), F_SETFL, ::fcntl(l->fd(), F_GETFL) | O_NONBLOCK) != 0) {
      return Fail(fmt::format("listen {} {}: {}", settings_.network, settings_.address,
                              fsys::ErrnoText(errno)));
    }
    listener_.emplace(std::move(*l));
    endpoint_ = std::move(*url);
  }
  return endpoint_;
}

Result<void> Server::Start(const Context& ctx) {
  if (auto ep = Endpoint(); !ep) return Fail(ep.error());
  {
    std::lock_guard lock(mu_);
    if (state_ != State::kNew) return {};
    dispatcher_->Serve(ctx, endpoint_);
    static std::once_flag channelz;
    std::call_once(channelz, ::grpc::channelz::experimental::InitChannelzService);
    ::grpc::ServerBuilder builder;
    builder.SetMaxReceiveMessageSize(settings_.max_receive_message_size);
    builder.SetMaxSendMessageSize(INT_MAX);
    if (settings_.max_concurrent_streams > 0) {
      builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS, settings_.max_concurrent_streams);
    }
    if (settings_.max_metadata_size > 0) {
      builder.AddChannelArgument(GRPC_ARG_MAX_METADATA_SIZE, settings_.max_metadata_size);
    }
    if (settings_.refuse_compressed) {
      // grpc core refuses a message in an encoding that is not enabled as soon as the call's
      // headers name it, before any of the message is inflated.
      builder.SetCompressionAlgorithmSupportStatus(GRPC_COMPRESS_DEFLATE, false);
      builder.SetCompressionAlgorithmSupportStatus(GRPC_COMPRESS_GZIP, false);
    }
    // Connections that grpc++ is handed by descriptor go plain text; these take its TLS.
    if (settings_.tls) {
      // Every failed handshake is a line of the library's.
      RouteLibraryLogs();
      tls_acceptor_ = builder.experimental().AddExternalConnectionAcceptor(
          ::grpc::ServerBuilder::experimental_type::ExternalConnectionType::FROM_FD,
          Credentials(*settings_.tls));
    }
    builder.RegisterCallbackGenericService(dispatcher_.get());
    server_ = builder.BuildAndStart();
    if (server_ == nullptr) return Fail("grpc: the server could not be started");
    trimmer_ = std::make_unique<HeapTrimmer>(kTrimPeriod, kTrimSlack);
    Log().Infof("[gRPC] server listening on: {}", listener_->address());
    health_->Set(HealthCheckResponse::SERVING);
    state_ = State::kServing;
    accepting_ = true;
  }
  Result<void> r = Accept();
  std::lock_guard lock(mu_);
  accepting_ = false;
  listener_.reset();
  accepting_done_.notify_all();
  return r;
}

// Hands every accepted connection to grpc++ until Stop writes to the wake descriptor.
Result<void> Server::Accept() {
  std::chrono::milliseconds backoff{0};
  for (;;) {
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {listener_->fd(), POLLIN, 0}};
    // While backing off, only a stop is awaited.
    int n = ::poll(fds, backoff.count() > 0 ? 1 : 2,
                   backoff.count() > 0 ? static_cast<int>(backoff.count()) : -1);
    if (n < 0 && errno != EINTR) {
      return Fail(fmt::format("poll {} {}: {}", settings_.network, listener_->address(),
                              fsys::ErrnoText(errno)));
    }
    if (n > 0 && fds[0].revents != 0) return {};
    for (;;) {
      int fd = ::accept4(listener_->fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        backoff = std::chrono::milliseconds(0);
        if (tls_acceptor_ != nullptr) {
          ::grpc::experimental::ExternalConnectionAcceptor::NewConnectionParameters p;
          p.listener_fd = listener_->fd();
          p.fd = fd;
          tls_acceptor_->HandleNewConnection(&p);
        } else {
          ::grpc::AddInsecureChannelFromFd(server_.get(), fd);
        }
        continue;
      }
      int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        backoff = std::chrono::milliseconds(0);
        break;
      }
      if (ConnectionError(err)) continue;
      if (!ResourceError(err)) {
        return Fail(fmt::format("accept {} {}: {}", settings_.network, listener_->address(),
                                fsys::ErrnoText(err)));
      }
      backoff = backoff.count() == 0 ? kFirstBackoff : std::min(backoff * 2, kMaxBackoff);
      Log().Errorf("[gRPC] accept error: {}; retrying in {}", fsys::ErrnoText(err), backoff);
      break;
    }
  }
}

Result<void> Server::Stop(const Context& ctx) {
  {
    std::unique_lock lock(mu_);
    if (state_ == State::kNew) {
      state_ = State::kStopped;
      listener_.reset();
      return {};
    }
    if (state_ != State::kServing) return {};
    state_ = State::kStopping;
    health_->Set(HealthCheckResponse::NOT_SERVING);
    uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);  // cannot fail: the counter is far from full
    accepting_done_.wait(lock, [&] { return !accepting_; });
  }
  dispatcher_->EndStreams();
  {
    DoneCallback cancel_rest = ctx.OnDone([d = dispatcher_] { d->CancelAll(); });
    server_->Shutdown();
    // grpc++ is done with the calls, but a handler may still be returning from a cancelled
    // call on the worker pool: wait for it, so that nothing of the server runs after its
    // stop. Handlers honour their contexts; one that does not is given up on shortly after
    // the stop's own end, so that a stop never waits for ever.
    while (!dispatcher_->WaitForHandlers(Clock::now() + kHandlerPoll)) {
      if (!ctx.Done()) continue;
      if (!dispatcher_->WaitForHandlers(Clock::now() + kHandlerGrace)) {
        Log().Warn("[gRPC] a handler still runs after the stop's deadline; not waiting for it");
      }
      break;
    }
  }
  Log().Info("[gRPC] server stopping");
  std::lock_guard lock(mu_);
  trimmer_.reset();
  state_ = State::kStopped;
  return {};
}

std::shared_ptr<Server> NewServer(std::vector<ServerOption> opts) {
  return std::make_shared<Server>(std::move(opts));
}

}  // namespace ravelin::transport::grpc
