// The agent's gRPC server with the real service objects, use cases and repository (and a
// fake "systemctl"), driven by a grpc++ client and by a bare HTTP/2 client.

#include "internal/server/grpc.h"

#include <gmock/gmock.h>
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "grpc/health/v1/health.pb.h"
#include "grpc/reflection/v1/reflection.pb.h"
#include "helloworld/v1/greeter.pb.h"
#include "internal/biz/greeter.h"
#include "internal/biz/ipvs_usecase.h"
#include "internal/data/data.h"
#include "internal/data/greeter_repo.h"
#include "internal/data/ipvs_repo.h"
#include "internal/data/testing/ldirectord_check.h"
#include "internal/service/greeter_service.h"
#include "internal/service/ipvs_service.h"
#include "ipvs/v1/ipvs.pb.h"
#include "pkg/encoding/codec.h"
#include "pkg/exec/exec.h"
#include "pkg/exec/testing/recording_runner.h"
#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/testutil/capture_logger.h"
#include "pkg/testutil/eventually.h"
#include "pkg/testutil/write_mode.h"
#include "pkg/transport/grpc/testing/client.h"
#include "pkg/transport/grpc/testing/reflected_schema.h"
#include "pkg/transport/grpc/testing/running_server.h"
#include "ravelin/metadata/v1/metadata.pb.h"

namespace ravelin::server {
namespace {

namespace pb = google::protobuf;
using ::grpc::StatusCode;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using transport::grpc::testing::Call;
using transport::grpc::testing::ReflectedSchema;
using transport::grpc::testing::RunningServer;

constexpr char kCreate[] = "/ipvs.v1.Ipvs/CreateIpvsCluster";
constexpr char kList[] = "/ipvs.v1.Ipvs/ListIpvsClusters";

// Turns pairs of hex digits into bytes, "4f4b" into "OK". The loop bound leaves out a single digit
// at the end, and an empty string gives an empty result.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// A gRPC message as sent on the wire: the uncompressed flag, the length, the bytes.
std::string Frame(std::string_view msg) {
  // The first byte is the compression flag, zero for a message sent as it is.
  std::string out(1, '\0');
  uint32_t n = static_cast<uint32_t>(msg.size());
  // Writes the length with the highest byte first: a message of 300 bytes gives 00 00 01 2c, so
  // with the flag its frame starts with 00 00 00 01 2c.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift & 0xff));
  return out.append(msg);
}

// What the bare HTTP/2 client saw.
struct H2Answer {
  std::string status;  // "none" when the call carried no grpc-status
  std::string message;
  std::string body;  // without the length prefix
};

// Builds the real chain from repository to service over a temporary directory, with a shell script
// in place of systemctl. GoogleTest makes a new fixture for each test, so files, log messages and
// services are not shared between tests. A test starts its own server with Serve and talks to it
// through Call or RawCall.
class GRPCServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running on a half-built fixture.
    ASSERT_EQ(::mkdir(dir_.Join("bin").c_str(), 0755), 0);
    // By default a reload succeeds at once. A test can write another script over this one before
    // it makes its calls.
    FakeSystemctl("exit 0\n");
    auto data = data::NewData(logger_);
    ASSERT_TRUE(data.has_value());
    // The repository finds the fake "systemctl" in bin/ alone.
    auto repo = data::NewIpvsRepo(
        data->data, logger_, std::make_shared<exec::testing::RecordingRunner>(dir_.Join("bin")),
        std::make_shared<fsys::OSFileSystem>());
    ipvs_ = service::NewIpvsService(biz::NewIpvsUsecase(repo, logger_));
    greeter_ = service::NewGreeterService(
        biz::NewGreeterUsecase(data::NewGreeterRepo(data->data, logger_), logger_));
  }

  // `body` is shell text placed after the interpreter line. The mode makes the script executable,
  // without which it could not be run as a program.
  void FakeSystemctl(const std::string& body) {
    testutil::WriteMode(dir_.Join("bin/systemctl"), "#!/bin/sh\n" + body, 0755);
  }

  std::unique_ptr<RunningServer> Serve(conf::Server c = {}, int pool_size = 2) {
    // Port 0 lets the system pick a free port, so servers do not collide. `c` is a copy, and an
    // address chosen by the test is kept.
    if (c.grpc().addr().empty()) c.mutable_grpc()->set_addr("127.0.0.1:0");
    return std::make_unique<RunningServer>(
        NewGRPCServer(c, greeter_, ipvs_, transport::Dispatch::kInline, logger_,
                      std::make_shared<procs::WorkerPool>(pool_size)));
  }

  // A definition that the service accepts, with one service and one real server. `file` is the
  // path of the file to be written, although it goes into a field named for a directory. Tests for
  // refused input start from this and spoil one thing.
  ipvs::v1::CreateIpvsClusterRequest Cluster(const std::string& file) {
    ipvs::v1::CreateIpvsClusterRequest req;
    auto* c = req.mutable_cluster();
    c->set_vip("192.0.2.10");
    c->set_node_ip("198.51.100.21");
    c->set_ldirectord_config_dir(file);
    auto* s = c->add_services();
    s->set_port(80);
    s->add_real_servers()->set_ip("198.51.100.31");
    return req;
  }

  // One call by the bare HTTP/2 client, with the body as given and `headers` besides the
  // usual ones; "pause=SECONDS" sends the body that long after the headers, "truncate=N"
  // only the first N bytes of it.
  H2Answer RawCall(RunningServer& run, const std::string& method, const std::string& body,
                   const std::vector<std::string>& headers) {
    // The counter gives each call a body file of its own, so a test can make several calls. It is
    // not synchronized: RawCall is for one thread at a time.
    static int n = 0;
    std::string body_file = dir_.Join("body" + std::to_string(n++));
    fsys::testing::WriteFile(body_file, body);
    // Takes what follows the last colon, which is the port even if the host part holds colons
    // itself.
    std::string port = run.host_port().substr(run.host_port().rfind(':') + 1);
    // The script's path is relative, so the test has to run in the directory that holds testdata.
    std::vector<std::string> args = {"testdata/h2_call.py", "127.0.0.1", port, method, body_file};
    args.insert(args.end(), headers.begin(), headers.end());
    // Bounds the client's run, so that a call that never gets an answer fails the test and does
    // not hang it.
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(60));
    exec::Output out = exec::CombinedOutput(ctx, "/usr/bin/python3", args);
    cancel();
    // The message is built only when the expectation fails, so error->Text() is not reached
    // without an error.
    EXPECT_FALSE(out.error.has_value()) << out.error->Text() << "\n" << out.combined;
    std::istringstream lines(out.combined);
    H2Answer a;
    std::string message, body_hex;
    // The client prints three lines: the status, then the message and the body in hex. Hex keeps
    // line breaks and non-ASCII bytes from upsetting the split by lines. A line that is not there
    // leaves its string empty.
    std::getline(lines, a.status);
    std::getline(lines, message);
    std::getline(lines, body_hex);
    a.message = Unhex(message);
    a.body = Unhex(body_hex);
    return a;
  }

  // Declared first and so destroyed last: the directory object outlives the services that write
  // below it.
  fsys::testing::TempDir dir_;
  // The services log here as well, which lets a test wait for a message to learn how far a call
  // has come.
  std::shared_ptr<testutil::CaptureLogger> logger_ = std::make_shared<testutil::CaptureLogger>();
  std::shared_ptr<service::IpvsService> ipvs_;
  std::shared_ptr<service::GreeterService> greeter_;
};

TEST_F(GRPCServerTest, SettingsOverTheDefaults) {
  // Returns a copy of the settings, since the server is a temporary that is gone when the
  // statement ends. No server is started here.
  auto make = [&](const conf::Server& c) {
    return NewGRPCServer(c, greeter_, ipvs_, transport::Dispatch::kInline, logger_,
                         std::make_shared<procs::WorkerPool>(1))
        ->settings();
  };
  auto defaults = make(conf::Server());
  EXPECT_EQ(defaults.network, "tcp");
  EXPECT_EQ(defaults.address, ":0");
  EXPECT_EQ(defaults.timeout, std::chrono::seconds(1));
  conf::Server c;
  c.mutable_grpc()->set_network("tcp4");
  c.mutable_grpc()->set_addr("127.0.0.1:9000");
  c.mutable_grpc()->mutable_timeout()->set_seconds(2);
  // Seconds and nanoseconds add up: 2 s and 500000000 ns make the 2500 ms expected below.
  c.mutable_grpc()->mutable_timeout()->set_nanos(500000000);
  auto set = make(c);
  EXPECT_EQ(set.network, "tcp4");
  EXPECT_EQ(set.address, "127.0.0.1:9000");
  EXPECT_EQ(set.timeout, std::chrono::milliseconds(2500));
  // A timeout that is there counts even when it is zero or negative; a huge one saturates.
  c.mutable_grpc()->mutable_timeout()->set_seconds(0);
  // The timeout message stays present with both parts at zero, so the result is zero and not the
  // default of 1 s.
  c.mutable_grpc()->mutable_timeout()->set_nanos(0);
  EXPECT_EQ(make(c).timeout, std::chrono::seconds(0));
  // The nanoseconds are still zero from the step before, so this is exactly -3 s.
  c.mutable_grpc()->mutable_timeout()->set_seconds(-3);
  EXPECT_EQ(make(c).timeout, std::chrono::seconds(-3));
  // About 3.2e20 ns, while a signed 64-bit count ends near 9.2e18. A plain multiplication would
  // overflow, so the conversion has to clamp.
  c.mutable_grpc()->mutable_timeout()->set_seconds(315576000000);
  EXPECT_EQ(make(c).timeout, std::chrono::nanoseconds::max());
}

// The four methods and the greeting through generated-style calls.
TEST_F(GRPCServerTest, TheMethodsOverARealClient) {
  auto run = Serve();
  auto& ch = run->channel();

  // SetUp makes only bin/, so this create also shows that the missing directory etc/ gets made.
  ipvs::v1::CreateIpvsClusterReply created;
  ::grpc::Status st = Call(ch, kCreate, Cluster(dir_.Join("etc/ldirectord.cf")), &created);
  ASSERT_TRUE(st.ok()) << st.error_message();
  // A size of zero means that the reply carries no field at all, not even an unknown one.
  EXPECT_EQ(created.ByteSizeLong(), 0u);
  EXPECT_TRUE(data::testing::LdirectordAcceptsFile(dir_.Join("etc/ldirectord.cf")));

  // The update goes to a path that no create has written, so it also shows that an update does not
  // need an earlier create.
  ipvs::v1::UpdateIpvsClusterRequest update;
  *update.mutable_cluster() = Cluster(dir_.Join("etc/updated.cf")).cluster();
  ipvs::v1::UpdateIpvsClusterReply updated;
  st = Call(ch, "/ipvs.v1.Ipvs/UpdateIpvsCluster", update, &updated);
  ASSERT_TRUE(st.ok()) << st.error_message();
  EXPECT_TRUE(data::testing::LdirectordAcceptsFile(dir_.Join("etc/updated.cf")));

  ipvs::v1::GetIpvsClusterRequest get;
  get.set_cluster_id("abc");
  ipvs::v1::GetIpvsClusterReply got;
  st = Call(ch, "/ipvs.v1.Ipvs/GetIpvsCluster", get, &got);
  EXPECT_EQ(st.error_code(), StatusCode::UNKNOWN);
  EXPECT_EQ(st.error_message(), "集群 abc 未找到");

  ipvs::v1::ListIpvsClustersReply listed;
  st = Call(ch, kList, ipvs::v1::ListIpvsClustersRequest(), &listed);
  ASSERT_TRUE(st.ok()) << st.error_message();
  // The list is empty even though a create and an update have just succeeded.
  EXPECT_EQ(listed.clusters_size(), 0);

  // A refused definition: status 2 with the operation's text, and no file.
  ipvs::v1::CreateIpvsClusterRequest bad = Cluster(dir_.Join("etc/refused.cf"));
  // Only the VIP is missing; the rest stays valid, so the refusal can have no other cause.
  bad.mutable_cluster()->clear_vip();
  st = Call(ch, kCreate, bad, &created);
  EXPECT_EQ(st.error_code(), StatusCode::UNKNOWN);
  EXPECT_EQ(st.error_message(), "invalid IPVS cluster configuration: VIP不能为空");
  EXPECT_NE(::access(dir_.Join("etc/refused.cf").c_str(), F_OK), 0);

  // The request and reply types do not matter here, since the call is refused for its method name.
  st = Call(ch, "/ipvs.v1.Ipvs/DeleteIpvsCluster", ipvs::v1::GetIpvsClusterRequest(), &got);
  EXPECT_EQ(st.error_code(), StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(st.error_message(), "unknown method DeleteIpvsCluster for service ipvs.v1.Ipvs");

  // An empty name is no error: the greeting is then "Hello " with the space at its end.
  for (std::string name : {"alice", ""}) {
    helloworld::v1::HelloRequest hello;
    hello.set_name(name);
    helloworld::v1::HelloReply reply;
    st = Call(ch, "/helloworld.v1.Greeter/SayHello", hello, &reply);
    ASSERT_TRUE(st.ok()) << st.error_message();
    EXPECT_EQ(reply.message(), "Hello " + name);
  }

  ::grpc::health::v1::HealthCheckRequest health_req;
  ::grpc::health::v1::HealthCheckResponse health;
  // In the health protocol an empty service name asks about the server as a whole.
  st = Call(ch, "/grpc.health.v1.Health/Check", health_req, &health);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(health.status(), ::grpc::health::v1::HealthCheckResponse::SERVING);
  // The service is registered and was just called, yet its name is unknown to the health check,
  // because health_per_service is off by default.
  health_req.set_service("ipvs.v1.Ipvs");
  st = Call(ch, "/grpc.health.v1.Health/Check", health_req, &health);
  EXPECT_EQ(st.error_code(), StatusCode::NOT_FOUND);
  EXPECT_EQ(st.error_message(), "unknown service");
}

// The counterpart of the NOT_FOUND above: with the setting on, the names of the application
// services are answered too, and the empty name still is.
TEST_F(GRPCServerTest, HealthPerServiceAnswersEachApplicationService) {
  conf::Server c;
  c.mutable_grpc()->set_health_per_service(true);
  auto run = Serve(c);
  ::grpc::health::v1::HealthCheckRequest req;
  ::grpc::health::v1::HealthCheckResponse health;
  for (const char* service : {"", "ipvs.v1.Ipvs", "helloworld.v1.Greeter"}) {
    req.set_service(service);
    ::grpc::Status st = Call(run->channel(), "/grpc.health.v1.Health/Check", req, &health);
    ASSERT_TRUE(st.ok()) << service << ": " << st.error_message();
    EXPECT_EQ(health.status(), ::grpc::health::v1::HealthCheckResponse::SERVING) << service;
  }
  // Differs from a registered name only in its version, which shows that the names are really
  // looked up.
  req.set_service("ipvs.v2.Ipvs");
  ::grpc::Status st = Call(run->channel(), "/grpc.health.v1.Health/Check", req, &health);
  EXPECT_EQ(st.error_code(), StatusCode::NOT_FOUND);
  EXPECT_EQ(st.error_message(), "unknown service");
}

TEST_F(GRPCServerTest, ReflectionShowsTheAPISchemas) {
  using ::grpc::reflection::v1::ServerReflectionRequest;
  using ::grpc::reflection::v1::ServerReflectionResponse;
  auto run = Serve();
  ::grpc::ClientContext ctx;
  // One stream serves all the questions below. Their order matters, because the answers depend on
  // which files this stream has already carried.
  auto stream =
      transport::grpc::testing::BidiStream<ServerReflectionRequest, ServerReflectionResponse>(
          run->channel(), "/grpc.reflection.v1.ServerReflection/ServerReflectionInfo", &ctx);
  // Strictly one answer for each question, so Read cannot pick up the answer to an earlier one.
  auto ask = [&](const ServerReflectionRequest& req) {
    ServerReflectionResponse resp;
    EXPECT_TRUE(stream->Write(req));
    EXPECT_TRUE(stream->Read(&resp));
    return resp;
  };
  auto names = [](const ServerReflectionResponse& r) {
    return ReflectedSchema(r.file_descriptor_response().file_descriptor_proto()).file_names();
  };

  // One request object is used throughout: its questions form a oneof, so setting the next one
  // clears the one before.
  ServerReflectionRequest req;
  req.set_list_services("");
  std::vector<std::string> services;
  // Kept in a variable because the loop runs over a part of it; looping over a part of the
  // temporary that ask returns would leave a dangling reference.
  ServerReflectionResponse listing = ask(req);
  for (const auto& s : listing.list_services_response().service()) services.push_back(s.name());
  // Compared with its order: the application services come last, as NewGRPCServer registers them.
  EXPECT_EQ(services,
            (std::vector<std::string>{
                "grpc.health.v1.Health", "ravelin.metadata.v1.Metadata",
                "grpc.reflection.v1alpha.ServerReflection", "grpc.reflection.v1.ServerReflection",
                "grpc.channelz.v1.Channelz", "helloworld.v1.Greeter", "ipvs.v1.Ipvs"}));

  req.set_file_by_filename("ipvs/v1/ipvs.proto");
  // The first answer is kept whole, since the schema is rebuilt from its files at the end.
  ServerReflectionResponse ipvs_files = ask(req);
  EXPECT_THAT(names(ipvs_files),
              ElementsAre("ipvs/v1/ipvs.proto", "google/api/annotations.proto",
                          "google/protobuf/descriptor.proto", "google/api/http.proto"));
  // The imports went out with the answer before, so now the file comes alone. Moved ahead of that
  // question, this expectation would not hold.
  req.set_file_containing_symbol("ipvs.v1.Ipvs");
  EXPECT_THAT(names(ask(req)), ElementsAre("ipvs/v1/ipvs.proto"));
  // The symbol is a method, and the answer is the file that declares it.
  req.set_file_containing_symbol("helloworld.v1.Greeter.SayHello");
  EXPECT_THAT(names(ask(req)), ElementsAre("helloworld/v1/greeter.proto"));
  req.set_file_by_filename("helloworld/v1/error_reason.proto");
  EXPECT_THAT(names(ask(req)), ElementsAre("helloworld/v1/error_reason.proto"));
  req.set_all_extension_numbers_of_type("google.protobuf.MethodOptions");
  // `auto` makes a copy of the numbers, which therefore outlive the temporary response.
  auto numbers = ask(req).all_extension_numbers_response().extension_number();
  EXPECT_THAT(std::vector<int>(numbers.begin(), numbers.end()), ::testing::Contains(72295728));
  // Asks for the file that defines the extension just found. The type has to go with the number,
  // as extension numbers are unique only within the type they extend.
  req.mutable_file_containing_extension()->set_containing_type("google.protobuf.MethodOptions");
  req.mutable_file_containing_extension()->set_extension_number(72295728);
  EXPECT_THAT(names(ask(req)), ElementsAre("google/api/annotations.proto"));
  // Closes the client's side, which tells the server that no more questions come, so that Finish
  // gets the final status.
  stream->WritesDone();
  EXPECT_TRUE(stream->Finish().ok());

  // The files of the first answer are the whole schema of the service.
  ReflectedSchema schema(ipvs_files.file_descriptor_response().file_descriptor_proto());
  const pb::ServiceDescriptor* svc = schema.pool().FindServiceByName("ipvs.v1.Ipvs");
  // Stops here when the service is not in the pool, before the pointer is used.
  ASSERT_NE(svc, nullptr);
  std::vector<std::string> methods;
  for (int i = 0; i < svc->method_count(); ++i) methods.push_back(svc->method(i)->name());
  // ElementsAre also fixes the order, which is that of the declarations in the proto file.
  EXPECT_THAT(methods, ElementsAre("CreateIpvsCluster", "UpdateIpvsCluster", "GetIpvsCluster",
                                   "ListIpvsClusters"));
}

TEST_F(GRPCServerTest, TheServiceListing) {
  auto run = Serve();
  ravelin::metadata::v1::ListServicesReply list;
  ::grpc::Status st = Call(run->channel(), "/ravelin.metadata.v1.Metadata/ListServices",
                           ravelin::metadata::v1::ListServicesRequest(), &list);
  ASSERT_TRUE(st.ok()) << st.error_message();
  // Sorted by name, unlike the reflection listing. The v1 entry precedes v1alpha because a dot
  // sorts before a letter.
  EXPECT_THAT(
      std::vector<std::string>(list.services().begin(), list.services().end()),
      ElementsAre("grpc.channelz.v1.Channelz", "grpc.health.v1.Health",
                  "grpc.reflection.v1.ServerReflection", "grpc.reflection.v1alpha.ServerReflection",
                  "helloworld.v1.Greeter", "ipvs.v1.Ipvs", "ravelin.metadata.v1.Metadata"));
  // Only the application methods are named; a superset match lets the built-in services have
  // methods of their own.
  EXPECT_THAT(std::vector<std::string>(list.methods().begin(), list.methods().end()),
              IsSupersetOf({"/helloworld.v1.Greeter/SayHello", "/ipvs.v1.Ipvs/CreateIpvsCluster",
                            "/ipvs.v1.Ipvs/GetIpvsCluster", "/ipvs.v1.Ipvs/ListIpvsClusters",
                            "/ipvs.v1.Ipvs/UpdateIpvsCluster"}));
  ravelin::metadata::v1::GetServiceDescRequest get;
  get.set_name("ipvs.v1.Ipvs");
  ravelin::metadata::v1::GetServiceDescReply desc;
  st = Call(run->channel(), "/ravelin.metadata.v1.Metadata/GetServiceDesc", get, &desc);
  ASSERT_TRUE(st.ok()) << st.error_message();
  // An empty set would make the index below -1.
  ASSERT_GT(desc.file_desc_set().file_size(), 0);
  // The file that declares the service is the last one in the set.
  EXPECT_EQ(desc.file_desc_set().file(desc.file_desc_set().file_size() - 1).name(),
            "ipvs/v1/ipvs.proto");
}

// JSON calls as a client that says "application/grpc+json" makes them.
TEST_F(GRPCServerTest, JsonCallsFromABareHttp2Client) {
  auto run = Serve();
  const std::vector<std::string> json = {"content-type=application/grpc+json"};
  // The same codec writes the requests and the expected answers, so the test does not spell out
  // how it formats JSON.
  const auto* codec = encoding::GetCodec("json");

  std::string file = dir_.Join("json.cf");
  H2Answer a = RawCall(*run, kCreate, Frame(*codec->Marshal(Cluster(file))), json);
  EXPECT_EQ(a.status, "0") << a.message;
  // The reply has no fields, which in JSON is an empty object.
  EXPECT_EQ(a.body, "{}");
  EXPECT_TRUE(data::testing::LdirectordAcceptsFile(file));

  a = RawCall(*run, kList, Frame("{}"), json);
  EXPECT_EQ(a.status, "0") << a.message;
  EXPECT_EQ(a.body, *codec->Marshal(ipvs::v1::ListIpvsClustersReply()));

  std::string broken = R"({"cluster": {"vip": "192.0.2.10", "ldirectord_config_dir": ")" +
                       dir_.Join("broken.cf") + "\",\n  \"node_ip\": }}";
  ipvs::v1::CreateIpvsClusterRequest probe;
  // Parses the same text directly to get the codec's own error. The server must pass that wording
  // on, whatever it is.
  auto codec_error = codec->Unmarshal(broken, &probe);
  ASSERT_FALSE(codec_error.has_value());
  a = RawCall(*run, kCreate, Frame(broken), json);
  // Code 13 is INTERNAL in gRPC, here for a request that cannot be decoded.
  EXPECT_EQ(a.status, "13");
  EXPECT_EQ(a.message, "grpc: error unmarshalling request: " + codec_error.error().Text());
  EXPECT_THAT(a.message, ::testing::HasSubstr("line 2"));
  EXPECT_NE(::access(dir_.Join("broken.cf").c_str(), F_OK), 0);
}

// Bad input gets its status, writes nothing, and the server goes on serving.
TEST_F(GRPCServerTest, HostileInput) {
  // One server takes all the cases in turn, so damage done by one would show in those after it.
  auto run = Serve();
  const std::string plain = "content-type=application/grpc";
  struct Case {
    std::string name;
    std::string body;  // a create of the cluster file "NAME.cf" is put in place of "%"
    std::vector<std::string> headers;
    std::string status;  // empty: any failure
  };
  // In grpc-timeout a small m means milliseconds and a capital M minutes, so the 0.2 s pause is
  // 200 times the limit. The large body is 4194305 bytes, one more than 4 MiB. The codes are 4 for
  // DEADLINE_EXCEEDED, 8 for RESOURCE_EXHAUSTED and 13 for INTERNAL.
  const std::vector<Case> cases = {
      // The body comes after the client's 1 ms has run out.
      {"deadline past", "%", {plain, "grpc-timeout=1m", "pause=0.2"}, "4"},
      {"truncated frame", "%", {plain, "truncate=20"}, ""},
      {"garbage", "\x07garbage that is no frame at all", {plain}, ""},
      {"over 4 MiB", Frame(std::string(4 * 1024 * 1024 + 1, '\0')), {plain}, "8"},
      {"100000 deep JSON",
       Frame("{\"cluster\":" + std::string(100000, '[') + std::string(100000, ']') + "}"),
       {"content-type=application/grpc+json"},
       "13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir_.Join(c.name + ".cf");
    // Bodies with a valid create are built here, because the path of their file depends on the
    // case's name.
    std::string body = c.body == "%" ? Frame(Cluster(file).SerializeAsString()) : c.body;
    H2Answer a = RawCall(*run, kCreate, body, c.headers);
    if (c.status.empty()) {
      // A call without any grpc-status reads as "none" and so counts as a failure too.
      EXPECT_NE(a.status, "0") << a.message;
    } else {
      EXPECT_EQ(a.status, c.status) << a.message;
    }
    EXPECT_NE(::access(file.c_str(), F_OK), 0);
    ipvs::v1::ListIpvsClustersReply listed;
    // An ordinary call after each case shows that the server still answers.
    EXPECT_TRUE(Call(run->channel(), kList, ipvs::v1::ListIpvsClustersRequest(), &listed).ok());
  }
}

// Creates stuck in a slow reload never hold the threads that a health check or a list need,
// with a worker pool of one thread.
TEST_F(GRPCServerTest, StuckCreatesDoNotStarveTheRest) {
  // The script creates "started" to show that a reload is running, then looks for "go" every 0.05
  // s. Until the test makes that file, the reload does not end.
  FakeSystemctl(": > '" + dir_.Join("started") + "'\nwhile [ ! -e '" + dir_.Join("go") +
                "' ]; do /bin/sleep 0.05; done\n");
  conf::Server c;
  // With the default of 1 s the creates would time out before the checks below are done.
  c.mutable_grpc()->mutable_timeout()->set_seconds(60);
  auto run = Serve(c, /*pool_size=*/1);
  std::vector<std::future<::grpc::Status>> creates;
  for (int i = 0; i < 8; ++i) {
    // `i` is captured by value because the loop changes it while the threads run. If an ASSERT
    // leaves the test early, the futures' destructors wait for their calls, and they do so before
    // `run` is destroyed.
    creates.push_back(std::async(std::launch::async, [&, i] {
      ipvs::v1::CreateIpvsClusterReply reply;
      return Call(run->channel(), kCreate, Cluster(dir_.Join("stuck" + std::to_string(i) + ".cf")),
                  &reply);
    }));
  }
  ASSERT_TRUE(
      testutil::Eventually([&] { return ::access(dir_.Join("started").c_str(), F_OK) == 0; }));
  // Waits until all the creates are in the server: 8 of them log this message twice each, which
  // makes 16. Without the wait, the calls below could succeed before the creates had taken up any
  // thread.
  ASSERT_TRUE(testutil::Eventually([&] {
    auto msgs = logger_->Messages();
    return std::count(msgs.begin(), msgs.end(), "Creating IPVS cluster: VIP=192.0.2.10") == 16;
  }));

  ::grpc::ClientContext hctx;
  // Shorter than the server's 60 s, so a starved call fails while the creates are still stuck and
  // cannot pass by outwaiting them.
  hctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  ::grpc::health::v1::HealthCheckResponse health;
  ::grpc::Status st = Call(run->channel(), "/grpc.health.v1.Health/Check",
                           ::grpc::health::v1::HealthCheckRequest(), &health, &hctx);
  EXPECT_TRUE(st.ok()) << st.error_message();
  ::grpc::ClientContext lctx;
  lctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
  ipvs::v1::ListIpvsClustersReply listed;
  st = Call(run->channel(), kList, ipvs::v1::ListIpvsClustersRequest(), &listed, &lctx);
  EXPECT_TRUE(st.ok()) << st.error_message();

  // Has to come before the futures are read, as the creates cannot finish without it. The file
  // stays, so each later reload ends at once.
  fsys::testing::WriteFile(dir_.Join("go"), "");
  for (auto& f : creates) EXPECT_TRUE(f.get().ok());
}

}  // namespace
}  // namespace ravelin::server
