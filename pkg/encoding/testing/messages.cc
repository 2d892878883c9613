#include "pkg/encoding/testing/messages.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>

#include "conf/conf.pb.h"
#include "errors/errors.pb.h"
#include "health.pb.h"

namespace ravelin::encoding::testing {
namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::DynamicMessageFactory;
using google::protobuf::FileDescriptorProto;
using google::protobuf::TextFormat;

constexpr char kScalarsFile[] = R"pb(
  name: "t/scalars.proto"
  package: "t"
  syntax: "proto3"
  message_type {
    name: "Scalars"
    field { name: "i32" number: 1 type: TYPE_INT32 label: LABEL_OPTIONAL json_name: "i32" }
    field { name: "i64" number: 2 type: TYPE_INT64 label: LABEL_OPTIONAL json_name: "i64" }
    field { name: "u64" number: 3 type: TYPE_UINT64 label: LABEL_OPTIONAL json_name: "u64" }
    field { name: "f64" number: 4 type: TYPE_DOUBLE label: LABEL_OPTIONAL json_name: "f64" }
    field { name: "f32" number: 5 type: TYPE_FLOAT label: LABEL_OPTIONAL json_name: "f32" }
    field { name: "flag" number: 6 type: TYPE_BOOL label: LABEL_OPTIONAL json_name: "flag" }
    field { name: "data" number: 7 type: TYPE_BYTES label: LABEL_OPTIONAL json_name: "data" }
    field { name: "s32" number: 8 type: TYPE_SINT32 label: LABEL_OPTIONAL json_name: "s32" }
    field { name: "int_list" number: 9 type: TYPE_INT32 label: LABEL_REPEATED json_name: "intList" }
    field {
      name: "by_id"
      number: 10
      type: TYPE_MESSAGE
      label: LABEL_REPEATED
      type_name: ".t.Scalars.ByIdEntry"
      json_name: "byId"
    }
    field {
      name: "text_list"
      number: 11
      type: TYPE_STRING
      label: LABEL_REPEATED
      json_name: "textList"
    }
    field {
      name: "children"
      number: 12
      type: TYPE_MESSAGE
      label: LABEL_REPEATED
      type_name: ".t.Scalars.ChildrenEntry"
      json_name: "children"
    }
    nested_type {
      name: "ChildrenEntry"
      options { map_entry: true }
      field { name: "key" number: 1 type: TYPE_STRING label: LABEL_OPTIONAL json_name: "key" }
      field {
        name: "value"
        number: 2
        type: TYPE_MESSAGE
        label: LABEL_OPTIONAL
        type_name: ".t.Scalars"
        json_name: "value"
      }
    }
    nested_type {
      name: "ByIdEntry"
      options { map_entry: true }
      field { name: "key" number: 1 type: TYPE_INT32 label: LABEL_OPTIONAL json_name: "key" }
      field { name: "value" number: 2 type: TYPE_STRING label: LABEL_OPTIONAL json_name: "value" }
    }
  }
)pb";

}  // namespace

ipvs::v1::IpvsCluster FullCluster() {
  ipvs::v1::IpvsCluster c;
  ParseText(
      R"pb(
        vip: "192.0.2.10"
        peer_vip: "192.0.2.20"
        priority: "backup"
        node_ip: "192.0.2.2"
        peer_ip: "192.0.2.3"
        ldirectord_config_dir: "/etc/ldirectord/ldirectord.cf"
        services {
          port: 80
          protocol: TCP
          scheduler: "wrr"
          real_servers { ip: "198.51.100.11" weight: 3 forward_mode: MASQ }
          real_servers { ip: "2001:db8::1" weight: 0 forward_mode: TUN }
        }
        services {
          port: 53
          protocol: UDP
          scheduler: ""
          real_servers { ip: "198.51.100.12" weight: 4294967295 forward_mode: DSR }
          real_servers { ip: "198.51.100.13" weight: 1 forward_mode: FORWARD_MODE_UNSPECIFIED }
        }
      )pb",
      &c);
  return c;
}

ipvs::v1::ListIpvsClustersReply TwoClusters() {
  ipvs::v1::ListIpvsClustersReply list;
  *list.add_clusters() = FullCluster();
  list.add_clusters()->set_vip("192.0.2.99");
  return list;
}

std::vector<std::unique_ptr<google::protobuf::Message>> RoundTripMessages() {
  std::vector<std::unique_ptr<google::protobuf::Message>> out;
  auto list = std::make_unique<ipvs::v1::ListIpvsClustersReply>(TwoClusters());
  list->set_next_page_token("<&>\"' t");
  out.push_back(std::move(list));
  auto add = [&out](std::unique_ptr<google::protobuf::Message> m, const char* text) {
    ParseText(text, m.get());
    out.push_back(std::move(m));
  };
  add(std::make_unique<errors::Status>(), R"pb(code: 400
                                               reason: "CODEC"
                                               message: "集群 \"x\"\n\t未找到: yes\001"
                                               metadata { key: "null" value: "~" }
                                               metadata { key: "" value: "0x1F" })pb");
  add(std::make_unique<api::health::HealthReply>(), R"pb(status: DOWN
                                                         components { key: "Data" value: UP }
                                                         components { key: "b" value: DOWN })pb");
  add(NewScalars(), R"pb(i32: -1
                         i64: -9223372036854775808
                         u64: 18446744073709551615
                         f64: -inf
                         f32: 0.1
                         flag: true
                         data: "\x01\xff"
                         by_id { key: -1 value: "a" }
                         children { key: "d" }
                         children {
                           key: "c"
                           value { i32: 1 text_list: "x" }
                         }
                         int_list: [ 5, 6 ]
                         text_list: [ "", "b" ])pb");
  add(std::make_unique<conf::Bootstrap>(),
      "server { http { timeout { seconds: 1 nanos: 5 } enable: true } "
      "grpc { timeout { seconds: -3 } } }");
  add(std::make_unique<conf::Server::HTTP>(), "enable: true");
  return out;
}

void ParseText(const std::string& text, google::protobuf::Message* msg) {
  ASSERT_TRUE(TextFormat::ParseFromString(text, msg)) << text;
}

std::unique_ptr<google::protobuf::Message> NewScalars() {
  static DescriptorPool* pool = [] {
    auto* p = new DescriptorPool();
    FileDescriptorProto file;
    TextFormat::ParseFromString(kScalarsFile, &file);
    p->BuildFile(file);
    return p;
  }();
  static DynamicMessageFactory* factory = new DynamicMessageFactory(pool);
  const auto* desc = pool->FindMessageTypeByName("t.Scalars");
  return std::unique_ptr<google::protobuf::Message>(factory->GetPrototype(desc)->New());
}

::testing::AssertionResult Equal(const google::protobuf::Message& a,
                                 const google::protobuf::Message& b) {
  std::string diff;
  google::protobuf::util::MessageDifferencer d;
  d.ReportDifferencesToString(&diff);
  if (d.Compare(a, b)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << diff;
}

}  // namespace ravelin::encoding::testing
