#pragma once
// The configured per-request time limit of a server.

#include <google/protobuf/duration.pb.h>

#include <chrono>

namespace ravelin::server {

// `d` as nanoseconds, saturating where nanoseconds cannot hold it: the schema allows
// +-10000 years, which no limit needs.
std::chrono::nanoseconds Timeout(const google::protobuf::Duration& d);

}  // namespace ravelin::server
