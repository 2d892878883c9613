// Where the cluster reads of both servers run: on the transport's own thread without a state
// directory, on the worker pool's serving lane with one.

#include "internal/server/ipvs_reads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "api/ipvs/v1/ipvs_service.h"
#include "internal/server/grpc.h"
#include "internal/server/http.h"
#include "pkg/procs/pool.h"
#include "pkg/testutil/capture_logger.h"
#include "pkg/testutil/eventually.h"
#include "pkg/transport/grpc/testing/client.h"
#include "pkg/transport/grpc/testing/running_server.h"
#include "pkg/transport/http/testing/raw_client.h"

namespace ravelin::server {
namespace {

// Records the thread that each read ran on.
class ThreadRecorder final : public ipvs::v1::UnimplementedIpvsServer {
 public:
  // Each call overwrites the id that the call before it stored, so the getter tells where the last
  // read ran.
  Result<ipvs::v1::GetIpvsClusterReply> GetIpvsCluster(
      const Context&, const ipvs::v1::GetIpvsClusterRequest&) const override {
    get_.store(std::this_thread::get_id());
    return ipvs::v1::GetIpvsClusterReply();
  }
  Result<ipvs::v1::ListIpvsClustersReply> ListIpvsClusters(
      const Context&, const ipvs::v1::ListIpvsClustersRequest&) const override {
    list_.store(std::this_thread::get_id());
    return ipvs::v1::ListIpvsClustersReply();
  }
  std::thread::id get() const { return get_.load(); }
  std::thread::id list() const { return list_.load(); }

 private:
  // Mutable because the reads are const methods, and atomic because the thread that runs a read
  // stores the id while the test's thread loads it.
  mutable std::atomic<std::thread::id> get_;
  mutable std::atomic<std::thread::id> list_;
};

// The one thread of a pool of one that serves its serving lane.
std::thread::id ServingThread(procs::WorkerPool& pool) {
  // The wait on the future keeps this function, and the promise that the task refers to, in place
  // until the task has reported its id.
  std::promise<std::thread::id> id;
  pool.Submit(procs::WorkerPool::Lane::kServe, [&id] { id.set_value(std::this_thread::get_id()); });
  return id.get_future().get();
}

// Port 0 lets the system choose a free port, so a run does not depend on a fixed port being
// unused.
conf::Server Loopback() {
  conf::Server c;
  c.mutable_http()->set_enable(true);
  c.mutable_http()->set_addr("127.0.0.1:0");
  c.mutable_grpc()->set_addr("127.0.0.1:0");
  return c;
}

struct Case {
  std::string state_dir;
  bool on_pool;
};
// IpvsReads looks at nothing but whether this string is empty, so the directory need not exist on
// the machine that runs the test.
const Case kCases[] = {{"", false}, {"/var/lib/ravelin", true}};

TEST(IpvsReadsTest, HTTPReadsRunOnThePoolOnlyWithAStateDirectory) {
  for (const Case& c : kCases) {
    conf::Data data;
    data.set_state_dir(c.state_dir);
    auto pool = std::make_shared<procs::WorkerPool>(1);
    // Taken before the server exists; the ids that the reads store are compared with it at the end
    // of the case.
    const std::thread::id serving = ServingThread(*pool);
    auto reads = std::make_shared<ThreadRecorder>();
    auto http = NewHTTPServer(Loopback(), nullptr, reads, IpvsReads(data),
                              std::make_shared<testutil::CaptureLogger>(), pool);
    // The port was left to the system, so the client can learn it only from the endpoint.
    auto ep = http->Endpoint();
    ASSERT_TRUE(ep.has_value()) << ep.error().Text();
    // Start runs on a thread of its own because this one goes on to play the client and then to
    // call Stop.
    auto serving_http =
        std::async(std::launch::async, [&http] { return http->Start(Context::Background()); });
    transport::http::testing::RawConn conn(transport::http::testing::PortOf(*ep));
    // Both reads share one connection, and each answer is read before the next request is sent.
    for (const char* path : {"/ipvs/cluster/192.0.2.10", "/ipvs/clusters"}) {
      ASSERT_TRUE(conn.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
      auto answer = conn.Read();
      ASSERT_TRUE(answer.has_value()) << path;
      EXPECT_EQ(answer->status, 200) << path;
    }
    auto [ctx, cancel] = WithTimeout(Context::Background(), testutil::kPatience);
    EXPECT_TRUE(http->Stop(ctx).has_value());
    // Waits for Start to return, so it has to come after Stop.
    EXPECT_TRUE(serving_http.get().has_value());
    // An id that was never stored would also differ from the serving thread's, so with no state
    // directory it is the 200 answers above that show the reads were reached.
    EXPECT_EQ(reads->get() == serving, c.on_pool) << c.state_dir;
    EXPECT_EQ(reads->list() == serving, c.on_pool) << c.state_dir;
  }
}

TEST(IpvsReadsTest, GRPCReadsRunOnThePoolOnlyWithAStateDirectory) {
  for (const Case& c : kCases) {
    conf::Data data;
    data.set_state_dir(c.state_dir);
    auto pool = std::make_shared<procs::WorkerPool>(1);
    const std::thread::id serving = ServingThread(*pool);
    auto reads = std::make_shared<ThreadRecorder>();
    transport::grpc::testing::RunningServer run(
        NewGRPCServer(Loopback(), nullptr, reads, IpvsReads(data), nullptr, pool));
    ipvs::v1::GetIpvsClusterReply got;
    // Call takes the full gRPC method name, a slash, the package and service, a slash and the
    // method.
    EXPECT_TRUE(transport::grpc::testing::Call(run.channel(), "/ipvs.v1.Ipvs/GetIpvsCluster",
                                               ipvs::v1::GetIpvsClusterRequest(), &got)
                    .ok());
    ipvs::v1::ListIpvsClustersReply listed;
    EXPECT_TRUE(transport::grpc::testing::Call(run.channel(), "/ipvs.v1.Ipvs/ListIpvsClusters",
                                               ipvs::v1::ListIpvsClustersRequest(), &listed)
                    .ok());
    // Stopped by hand rather than left to the end of the scope, so that the result of the stop is
    // checked too.
    EXPECT_TRUE(run.Stop().has_value());
    EXPECT_EQ(reads->get() == serving, c.on_pool) << c.state_dir;
    EXPECT_EQ(reads->list() == serving, c.on_pool) << c.state_dir;
  }
}

}  // namespace
}  // namespace ravelin::server
