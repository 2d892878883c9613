#include "pkg/app/service_manager.h"

#include <systemd/sd-daemon.h>

namespace ravelin::app {
namespace {

std::string Joined(const std::vector<std::string>& endpoints) {
  std::string out;
  for (const std::string& e : endpoints) {
    if (!out.empty()) out += ", ";
    out += e;
  }
  return out;
}

}  // namespace

// The environment is kept (unset_environment 0): STOPPING=1 goes to the same socket later.
// The children the agent runs (systemctl) inherit NOTIFY_SOCKET, but a unit with
// NotifyAccess=main hears the main process alone.
void NotifyReady(const std::vector<std::string>& endpoints) {
  const std::string state = "READY=1\nSTATUS=Serving on " + Joined(endpoints);
  (void)sd_notify(0, state.c_str());
}

void NotifyStopping() { (void)sd_notify(0, "STOPPING=1\nSTATUS=Stopping"); }

}  // namespace ravelin::app
