#pragma once
// What each server is built from, with the defaults that the configuration is laid over.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "pkg/log/log.h"
#include "pkg/middleware/middleware.h"
#include "pkg/procs/pool.h"
#include "pkg/transport/request_stats.h"

namespace ravelin::transport {

struct ServerSettings {
  std::string network = "tcp";
  std::string address = ":0";
  // The per-request time limit: a deadline of now plus this in every request context; zero
  // or less means no deadline.
  std::chrono::nanoseconds timeout = std::chrono::seconds(1);
  // Put around every API operation, the first outermost.
  std::vector<middleware::Middleware> middleware;
  // Null: the process-wide logger of the moment.
  std::shared_ptr<log::Logger> logger;
  // Runs the handlers; null: a pool of procs::WorkerPoolSize() threads of the server's own.
  std::shared_ptr<procs::WorkerPool> pool;
  // Counts every request answered, by operation; null: nothing is counted.
  std::shared_ptr<RequestStats> stats;
};

}  // namespace ravelin::transport
