#include "pkg/app/service_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "pkg/testutil/notify_socket.h"

namespace ravelin::app {
namespace {

struct NotifyCase {
  const char* name;
  std::function<void()> notify;
  const char* datagram;
};

class NotifyTest : public ::testing::TestWithParam<NotifyCase> {};

TEST_P(NotifyTest, ThePathAndTheAbstractNameEachGetTheState) {
  const std::string dir = ::testing::TempDir();
  const std::string tag = std::to_string(::getpid()) + "-" + GetParam().name;
  for (const std::string& name :
       {dir + (dir.ends_with('/') ? "" : "/") + "notify-" + tag, "@ravelin-notify-" + tag}) {
    ::unlink(name.c_str());
    testutil::NotifySocket listener(name);
    ASSERT_EQ(::setenv("NOTIFY_SOCKET", name.c_str(), 1), 0);
    GetParam().notify();
    EXPECT_EQ(listener.Receive(), GetParam().datagram) << name;
    ::unsetenv("NOTIFY_SOCKET");
    ::unlink(name.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, NotifyTest,
    ::testing::Values(
        NotifyCase{"ready",
                   [] {
                     NotifyReady({"grpc://127.0.0.1:1", "http://127.0.0.1:2"});
                   },
                   "READY=1\nSTATUS=Serving on grpc://127.0.0.1:1, http://127.0.0.1:2"},
        NotifyCase{"stopping", [] { NotifyStopping(); }, "STOPPING=1\nSTATUS=Stopping"}),
    [](const ::testing::TestParamInfo<NotifyCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace ravelin::app
