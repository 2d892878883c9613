#pragma once
// The health server of the agent: its one checker is the data layer's holder, Data.

#include <chrono>
#include <memory>

#include "pkg/contrib/health/server.h"
#include "pkg/log/log.h"
#include "pkg/transport/http/server.h"

namespace ravelin::server {

// How long the first pass may take: its checks are given a context that ends then.
inline constexpr std::chrono::seconds kFirstCheckBound{1};

// Runs a first pass of the checks before it returns, so that the probe answers what they
// found as soon as the process says it is ready, not one check interval later; the checker
// task's passes follow at its interval. The probe is served on `http` once the health server has
// started, and nowhere when `http` is null.
std::shared_ptr<health::Server> NewHealthServer(std::shared_ptr<log::Logger> logger,
                                                std::shared_ptr<transport::http::Server> http,
                                                std::shared_ptr<health::Checker> data);

}  // namespace ravelin::server
