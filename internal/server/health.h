#pragma once
// The health server of the agent: its one checker is the data layer's holder, Data.

#include <memory>

#include "pkg/contrib/health/server.h"
#include "pkg/log/log.h"
#include "pkg/transport/http/server.h"

namespace ravelin::server {

// The checker task starts at once; the probe is served on `http` once the health server has
// started, and nowhere when `http` is null.
std::shared_ptr<health::Server> NewHealthServer(std::shared_ptr<log::Logger> logger,
                                                std::shared_ptr<transport::http::Server> http,
                                                std::shared_ptr<health::Checker> data);

}  // namespace ravelin::server
