#pragma once
// grpc++'s own lines (gpr_log: a failed TLS handshake, for one) through the process-wide
// logger at warn, at most one a second per place in the library that writes it, counting
// those left out: a client can make grpc++ write one per connection.

namespace ravelin::transport::grpc {

// Takes grpc++'s lines from now on, for the rest of the process. Calls after the first do
// nothing. Without it grpc++ writes them to standard error as they come.
void RouteLibraryLogs();

}  // namespace ravelin::transport::grpc
