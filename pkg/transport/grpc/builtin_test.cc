// The built-in services as their clients use them: reflection (both versions), the service
// listing and channelz.

#include <gmock/gmock.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "errors/errors.pb.h"
#include "grpc/reflection/v1/reflection.pb.h"
#include "grpc/reflection/v1alpha/reflection.pb.h"
#include "pkg/procs/pool.h"
#include "pkg/testutil/capture_logger.h"
#include "pkg/transport/grpc/server.h"
#include "pkg/transport/grpc/testing/client.h"
#include "pkg/transport/grpc/testing/reflected_schema.h"
#include "pkg/transport/grpc/testing/running_server.h"
#include "ravelin/metadata/v1/metadata.pb.h"

namespace ravelin::transport::grpc {
namespace {

namespace pb = google::protobuf;
using ::grpc::StatusCode;
using testing::Call;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using testing::ReflectedSchema;
using testing::RunningServer;

// The services every server offers, in the order they are registered.
const std::vector<std::string> kBuiltins = {"grpc.health.v1.Health", "ravelin.metadata.v1.Metadata",
                                            "grpc.reflection.v1alpha.ServerReflection",
                                            "grpc.reflection.v1.ServerReflection",
                                            "grpc.channelz.v1.Channelz"};

// Starts a server for each test, with the built-in services and one extra service. Members are
// destroyed in reverse order, so run_ goes first, while the fixture still holds the logger and the
// pool it gave to the server.
class BuiltinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port, so tests running side by side do not collide.
    auto srv = NewServer({Address("127.0.0.1:0"), Logger(logger_), Pool(pool_)});
    // A service of the table that is not in the schema registry.
    const auto* status = &::errors::Status::default_instance();
    // Does nothing and succeeds: the tests look only at how the service is listed and never call
    // its methods.
    middleware::Handler none = [](const Context&, const pb::Message&,
                                  pb::Message*) -> Result<void> { return {}; };
    // B is registered before A, so the sorted check in TheServiceListing would fail if methods
    // came back in registration order.
    srv->RegisterService(ServiceDesc{
        .name = "test.v1.Unlisted",
        .methods = {MethodDesc{"B", status, status, none}, MethodDesc{"A", status, status, none}},
        .streams = {}});
    run_ = std::make_unique<RunningServer>(srv);
  }

  std::shared_ptr<testutil::CaptureLogger> logger_ = std::make_shared<testutil::CaptureLogger>();
  std::shared_ptr<procs::WorkerPool> pool_ = std::make_shared<procs::WorkerPool>(2);
  std::unique_ptr<RunningServer> run_;
};

// A template because the two reflection versions have distinct response types with the same
// accessors. The callers compare the names in order.
template <typename Response>
std::vector<std::string> FileNames(const Response& r) {
  return ReflectedSchema(r.file_descriptor_response().file_descriptor_proto()).file_names();
}

// Both versions answer from one implementation; the test runs each.
template <typename Version>
class ReflectionTest : public BuiltinTest {};

// Bundles what differs between the versions: the message types and the method path. The typed test
// reaches them through TypeParam.
struct V1 {
  using Request = ::grpc::reflection::v1::ServerReflectionRequest;
  using Response = ::grpc::reflection::v1::ServerReflectionResponse;
  static constexpr char kMethod[] = "/grpc.reflection.v1.ServerReflection/ServerReflectionInfo";
};
// The member names must match those of V1, or the shared test body does not compile for both.
struct V1Alpha {
  using Request = ::grpc::reflection::v1alpha::ServerReflectionRequest;
  using Response = ::grpc::reflection::v1alpha::ServerReflectionResponse;
  static constexpr char kMethod[] =
      "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo";
};
using Versions = ::testing::Types<V1, V1Alpha>;
TYPED_TEST_SUITE(ReflectionTest, Versions);

// All requests go over one stream, and their order matters: the server leaves out files it has
// already sent on that stream, so moving a request changes what later answers hold.
TYPED_TEST(ReflectionTest, ListsServicesAndSendsEachFileOncePerStream) {
  using Request = typename TypeParam::Request;
  using Response = typename TypeParam::Response;
  ::grpc::ClientContext ctx;
  // In a typed test the fixture is a dependent base class, so its members are reached through
  // this->.
  auto stream =
      testing::BidiStream<Request, Response>(this->run_->channel(), TypeParam::kMethod, &ctx);
  // Writes one request and reads one answer, which keeps the two in step. The answer must echo the
  // request byte for byte. The checks are EXPECT rather than ASSERT because ASSERT returns without
  // a value, which a lambda that returns a response cannot do.
  auto ask = [&](const Request& req) {
    Response resp;
    EXPECT_TRUE(stream->Write(req));
    EXPECT_TRUE(stream->Read(&resp));
    EXPECT_EQ(resp.original_request().SerializeAsString(), req.SerializeAsString());
    return resp;
  };

  Request list;
  list.set_host("h");
  list.set_list_services("*");
  Response r = ask(list);
  EXPECT_EQ(r.valid_host(), "h");
  std::vector<std::string> services;
  for (const auto& s : r.list_services_response().service()) services.push_back(s.name());
  std::vector<std::string> want = kBuiltins;
  want.push_back("test.v1.Unlisted");
  // Compared in order: the built-in services as registered, then the fixture's own.
  EXPECT_EQ(services, want);

  // The listing's schema imports descriptor.proto: both come, the file asked for first.
  Request by_name;
  by_name.set_file_by_filename("ravelin/metadata/v1/metadata.proto");
  EXPECT_THAT(FileNames(ask(by_name)), ElementsAre("ravelin/metadata/v1/metadata.proto",
                                                   "google/protobuf/descriptor.proto"));
  // Later answers on the stream leave out what it has sent, but always hold the file asked for.
  Request by_symbol;
  // The symbol is defined in metadata.proto, which was sent before and still comes again;
  // descriptor.proto, its import, is left out this time.
  by_symbol.set_file_containing_symbol("ravelin.metadata.v1.ListServicesReply");
  EXPECT_THAT(FileNames(ask(by_symbol)), ElementsAre("ravelin/metadata/v1/metadata.proto"));
  // A method name leads to the file that defines its service. Setting the field again replaces the
  // earlier symbol, so one request object serves several questions.
  by_symbol.set_file_containing_symbol("grpc.health.v1.Health.Check");
  EXPECT_THAT(FileNames(ask(by_symbol)), ElementsAre("grpc/health/v1/health.proto"));
  by_symbol.set_file_containing_symbol("grpc.reflection.v1alpha.ServerReflection");
  EXPECT_THAT(FileNames(ask(by_symbol)), ElementsAre("grpc/reflection/v1alpha/reflection.proto"));

  Request ext_numbers;
  ext_numbers.set_all_extension_numbers_of_type("google.protobuf.FileOptions");
  r = ask(ext_numbers);
  // Only the echoed type name is checked, not the extension numbers.
  EXPECT_EQ(r.all_extension_numbers_response().base_type_name(), "google.protobuf.FileOptions");

  // A request that has no answer, with the error code and text expected instead. The codes are
  // gRPC status codes: 5 is NOT_FOUND and 3 is INVALID_ARGUMENT.
  struct Missing {
    Request req;
    int code;
    std::string text;
  };
  std::vector<Missing> missing(5);
  missing[0].req.set_file_by_filename("test/v2/unlisted.proto");
  missing[0].code = 5;
  missing[0].text = "file not found: test/v2/unlisted.proto";
  // The service is listed by name, as checked above, but its schema is not in the registry, so
  // looking up the symbol fails.
  missing[1].req.set_file_containing_symbol("test.v1.Unlisted");
  missing[1].code = 5;
  missing[1].text = "symbol not found: test.v1.Unlisted";
  missing[2].req.mutable_file_containing_extension()->set_containing_type(
      "google.protobuf.FileOptions");
  missing[2].req.mutable_file_containing_extension()->set_extension_number(99999);
  missing[2].code = 5;
  missing[2].text = "extension not found: google.protobuf.FileOptions 99999";
  missing[3].req.set_all_extension_numbers_of_type("no.Such");
  missing[3].code = 5;
  missing[3].text = "type not found: no.Such";
  // The request of this entry stays empty, so it asks for nothing at all.
  missing[4].code = 3;
  missing[4].text = "no reflection request";
  // These errors arrive as ordinary answers and leave the stream open, which is why the same
  // stream can take the next request.
  for (const Missing& m : missing) {
    r = ask(m.req);
    EXPECT_EQ(r.error_response().error_code(), m.code);
    EXPECT_EQ(r.error_response().error_message(), m.text);
  }

  // The stream ends when the client is done.
  EXPECT_TRUE(stream->WritesDone());
  Response last;
  // A failed read after WritesDone means that no more answers will come; Finish then gives the
  // final status.
  EXPECT_FALSE(stream->Read(&last));
  EXPECT_TRUE(stream->Finish().ok());
}

// What reflection sends is enough to rebuild the schema: a client's own pool takes it.
TEST_F(BuiltinTest, ReflectedFilesBuildAPool) {
  using V1Request = ::grpc::reflection::v1::ServerReflectionRequest;
  using V1Response = ::grpc::reflection::v1::ServerReflectionResponse;
  ::grpc::ClientContext ctx;
  auto stream = testing::BidiStream<V1Request, V1Response>(run_->channel(), V1::kMethod, &ctx);
  V1Request req;
  req.set_file_containing_symbol("ravelin.metadata.v1.Metadata");
  // ASSERT here, since the later steps are pointless without an answer.
  ASSERT_TRUE(stream->Write(req));
  V1Response resp;
  ASSERT_TRUE(stream->Read(&resp));
  // Finish waits for the server to end the call, so the client first says that it will send no
  // more.
  stream->WritesDone();
  ASSERT_TRUE(stream->Finish().ok());
  // The descriptors found below belong to this schema's pool, so it has to stay alive while they
  // are used.
  ReflectedSchema schema(resp.file_descriptor_response().file_descriptor_proto());
  const pb::ServiceDescriptor* svc =
      schema.pool().FindServiceByName("ravelin.metadata.v1.Metadata");
  ASSERT_NE(svc, nullptr);
  ASSERT_EQ(svc->method_count(), 2);
  EXPECT_EQ(svc->method(1)->name(), "GetServiceDesc");
  // The field's type is defined in descriptor.proto, so resolving it shows that the import was
  // rebuilt along with the file asked for.
  EXPECT_EQ(svc->method(1)->output_type()->field(0)->message_type()->full_name(),
            "google.protobuf.FileDescriptorSet");
}

TEST_F(BuiltinTest, TheServiceListing) {
  using ravelin::metadata::v1::GetServiceDescReply;
  using ravelin::metadata::v1::GetServiceDescRequest;
  using ravelin::metadata::v1::ListServicesReply;
  ListServicesReply list;
  ::grpc::Status st = Call(run_->channel(), "/ravelin.metadata.v1.Metadata/ListServices",
                           ravelin::metadata::v1::ListServicesRequest(), &list);
  ASSERT_TRUE(st.ok()) << st.error_message();
  std::vector<std::string> services(list.services().begin(), list.services().end());
  std::vector<std::string> want = kBuiltins;
  want.push_back("test.v1.Unlisted");
  // This listing is sorted by name, unlike the one from reflection, which keeps the registration
  // order.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(services, want);
  std::vector<std::string> methods(list.methods().begin(), list.methods().end());
  EXPECT_TRUE(std::is_sorted(methods.begin(), methods.end()));
  // A superset check, because the built-in services have more methods than those named here.
  EXPECT_THAT(methods, IsSupersetOf({"/grpc.channelz.v1.Channelz/GetServers",
                                     "/grpc.health.v1.Health/Check", "/grpc.health.v1.Health/Watch",
                                     "/ravelin.metadata.v1.Metadata/GetServiceDesc",
                                     "/test.v1.Unlisted/A", "/test.v1.Unlisted/B"}));

  GetServiceDescRequest get;
  get.set_name("ravelin.metadata.v1.Metadata");
  GetServiceDescReply desc;
  st = Call(run_->channel(), "/ravelin.metadata.v1.Metadata/GetServiceDesc", get, &desc);
  ASSERT_TRUE(st.ok()) << st.error_message();
  std::vector<std::string> files;
  for (const auto& f : desc.file_desc_set().file()) files.push_back(f.name());
  // Imports come first here, while the reflection answer starts with the file asked for.
  EXPECT_THAT(
      files, ElementsAre("google/protobuf/descriptor.proto", "ravelin/metadata/v1/metadata.proto"));

  // Three ways to miss: a registered service without a schema in the registry, an unknown name,
  // and a name that belongs to a message rather than a service.
  for (std::string name : {"test.v1.Unlisted", "no.Such", "google.protobuf.Empty"}) {
    get.set_name(name);
    st = Call(run_->channel(), "/ravelin.metadata.v1.Metadata/GetServiceDesc", get, &desc);
    EXPECT_EQ(st.error_code(), StatusCode::NOT_FOUND);
    EXPECT_EQ(st.error_message(), "service " + name + " not found");
  }
}

// Channelz is the library's: asked with messages built from its schema, it knows the server.
TEST_F(BuiltinTest, ChannelzKnowsTheServer) {
  // The generated pool knows the schemas linked into the program, so the channelz types are found
  // by name without including their header.
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  const pb::Descriptor* req_type =
      pool->FindMessageTypeByName("grpc.channelz.v1.GetServersRequest");
  const pb::Descriptor* reply_type =
      pool->FindMessageTypeByName("grpc.channelz.v1.GetServersResponse");
  ASSERT_NE(req_type, nullptr);
  ASSERT_NE(reply_type, nullptr);
  // The factory must outlive the messages made from its prototypes; being declared first, it is
  // destroyed last.
  pb::DynamicMessageFactory factory(pool);
  std::unique_ptr<pb::Message> req(factory.GetPrototype(req_type)->New());
  std::unique_ptr<pb::Message> reply(factory.GetPrototype(reply_type)->New());
  ::grpc::Status st =
      Call(run_->channel(), "/grpc.channelz.v1.Channelz/GetServers", *req, reply.get());
  ASSERT_TRUE(st.ok()) << st.error_message();
  const pb::FieldDescriptor* server = reply_type->FindFieldByName("server");
  // At least one, not exactly one, since channelz reports on the whole process and other servers
  // may be alive in it.
  EXPECT_GE(reply->GetReflection()->FieldSize(*reply, server), 1);
}

}  // namespace
}  // namespace ravelin::transport::grpc
