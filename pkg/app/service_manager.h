#pragma once
// What the application tells the service manager (systemd, with a Type=notify unit) of its
// state, by its notification protocol: nothing at all when NOTIFY_SOCKET is not set.

#include <string>
#include <vector>

namespace ravelin::app {

// "READY=1" and "STATUS=Serving on URL, URL": every listening socket is open and every
// server has begun to serve.
void NotifyReady(const std::vector<std::string>& endpoints);

// "STOPPING=1" and "STATUS=Stopping": a stop signal has come.
void NotifyStopping();

}  // namespace ravelin::app
