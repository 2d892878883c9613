#pragma once
// The HTTP route of the Greeter service.

#include <memory>

#include "api/helloworld/v1/greeter_service.h"
#include "pkg/transport/http/server.h"

namespace helloworld::v1 {

// Registers GET "/helloworld/{name}": SayHello, the request from the query, then the path,
// answered on the connection's I/O thread (it never waits).
void RegisterGreeterHTTPServer(ravelin::transport::http::Server& server,
                               std::shared_ptr<const GreeterHTTPServer> service);

}  // namespace helloworld::v1
