#pragma once
// The application runner: opens every server's listening socket, starts the servers side
// by side, waits for a stop signal or a server failure, and stops them all side by side,
// each within its deadline.

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/log/log.h"
#include "pkg/log/process_logger.h"
#include "pkg/transport/transport.h"

namespace ravelin::app {

struct Options {
  // Who is running: carried in the context of every server's start.
  log::Identity identity;
  // Installed again as the process-wide logger when the application is made.
  std::shared_ptr<log::Logger> logger;
  // Started in this order (they then run side by side); asked for their endpoints in this
  // order before anything starts.
  std::vector<std::shared_ptr<transport::Server>> servers;
  std::vector<int> signals = {SIGTERM, SIGQUIT, SIGINT};
  std::chrono::nanoseconds stop_timeout = std::chrono::seconds(10);
};

class App {
 public:
  explicit App(Options opts);

  // Blocks until every server has stopped. No error after an orderly stop (a stop signal,
  // or Stop); a bind error before anything starts; else the first error of any start or
  // stop, unless it is a cancellation.
  //
  // The stop signals keep their default action until the servers have begun to start;
  // from then on the first one starts the stop and later ones change nothing, for the rest
  // of the process's life.
  Result<void> Run();

  // Ends a run from within: every server is stopped. Never fails.
  Result<void> Stop();

 private:
  Options opts_;
  Context root_;
  Context ctx_;  // the application context, ended by Stop
  CancelFunc cancel_;
};

// The identity of the application a start context belongs to, or nullptr.
const log::Identity* IdentityFromContext(const Context& ctx);

}  // namespace ravelin::app
