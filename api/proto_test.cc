// The schema file names, packages and declaration order are visible to peers through
// reflection; these tests pin them.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "conf/conf.pb.h"
#include "errors/errors.pb.h"
#include "health.pb.h"
#include "helloworld/v1/error_reason.pb.h"
#include "helloworld/v1/greeter.pb.h"
#include "ipvs/v1/ipvs.pb.h"

namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;

// Each schema is looked up by the path it was registered under, so moving or renaming a .proto, or
// changing its package, fails here even if all C++ code still builds.
TEST(Schemas, RegisteredUnderTheirWireNames) {
  struct Case {
    const char* file;
    const char* package;
  };
  // Touch each generated file so the linker keeps it.
  ipvs::v1::IpvsCluster c;
  helloworld::v1::HelloRequest h;
  (void)helloworld::v1::ErrorReason_descriptor();
  errors::Status s;
  api::health::HealthReply r;
  ravelin::conf::Bootstrap b;
  for (const Case& k :
       {Case{"ipvs/v1/ipvs.proto", "ipvs.v1"}, Case{"helloworld/v1/greeter.proto", "helloworld.v1"},
        Case{"helloworld/v1/error_reason.proto", "helloworld.v1"},
        Case{"errors/errors.proto", "errors"}, Case{"health.proto", "api.health"},
        Case{"conf/conf.proto", "ravelin.conf"}}) {
    // The generated pool holds only schemas whose generated code is linked into this binary, and
    // the lookup returns null for a path it does not know.
    const FileDescriptor* f = DescriptorPool::generated_pool()->FindFileByName(k.file);
    // Fatal, because the next line dereferences f; a missing file therefore also ends the loop
    // before the later cases run.
    ASSERT_NE(f, nullptr) << k.file;
    EXPECT_EQ(f->package(), k.package) << k.file;
  }
}

// Descriptor indexes follow the order of declaration in the .proto, so reordering enums, messages
// or methods there can fail this test although the wire format stays the same.
TEST(Schemas, IpvsDeclarationOrderAndService) {
  const FileDescriptor* f = ipvs::v1::IpvsCluster::descriptor()->file();
  // The counts are asserted before any indexing, since an index past the end is not valid on a
  // descriptor.
  ASSERT_EQ(f->enum_type_count(), 2);
  EXPECT_EQ(f->enum_type(0)->name(), "Protocol");
  EXPECT_EQ(f->enum_type(1)->name(), "ForwardMode");
  // Top-level messages in file order, not order of use: HealthCheck stands last although
  // VirtualService refers to it. A new message needs its entry at the matching position.
  const std::vector<std::string> messages = {"RealServer",
                                             "VirtualService",
                                             "IpvsCluster",
                                             "CreateIpvsClusterRequest",
                                             "CreateIpvsClusterReply",
                                             "UpdateIpvsClusterRequest",
                                             "UpdateIpvsClusterReply",
                                             "GetIpvsClusterRequest",
                                             "GetIpvsClusterReply",
                                             "ListIpvsClustersRequest",
                                             "ListIpvsClustersReply",
                                             "HealthCheck"};
  ASSERT_EQ(f->message_type_count(), static_cast<int>(messages.size()));
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(f->message_type(static_cast<int>(i))->name(), messages[i]);
  }
  ASSERT_EQ(f->service_count(), 1);
  const auto* svc = f->service(0);
  EXPECT_EQ(svc->full_name(), "ipvs.v1.Ipvs");
  ASSERT_EQ(svc->method_count(), 4);
  EXPECT_EQ(svc->method(0)->name(), "CreateIpvsCluster");
  EXPECT_EQ(svc->method(3)->name(), "ListIpvsClusters");
  // From here fields are found by tag number, which the binary encoding carries, so their place in
  // the message does not matter.
  const auto* cluster = ipvs::v1::IpvsCluster::descriptor();
  EXPECT_EQ(cluster->FindFieldByNumber(7)->name(), "ldirectord_config_dir");
  // The JSON name is the lowerCamelCase key that protobuf's JSON mapping uses by default.
  EXPECT_EQ(cluster->FindFieldByNumber(2)->json_name(), "peerVip");
  EXPECT_EQ(ipvs::v1::VirtualService::descriptor()->FindFieldByNumber(5)->name(), "health_check");
  for (const auto* request : {ipvs::v1::CreateIpvsClusterRequest::descriptor(),
                              ipvs::v1::UpdateIpvsClusterRequest::descriptor()}) {
    // Create and update must both keep validate_only at number 2; the message name tells which one
    // failed.
    EXPECT_EQ(request->FindFieldByNumber(2)->name(), "validate_only") << request->name();
  }
}

}  // namespace
