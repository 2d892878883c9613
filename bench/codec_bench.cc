// JSON throughput of our codec beside protobuf's own JSON utility, on one cluster of
// 100 services with 10 real servers each, written with the same options (proto names, every
// field) and read back.
#include <benchmark/benchmark.h>
#include <google/protobuf/util/json_util.h>

#include <string>

#include "ipvs/v1/ipvs.pb.h"
#include "pkg/encoding/json/options.h"
#include "pkg/encoding/json/reader.h"
#include "pkg/encoding/json/writer.h"

namespace {

using google::protobuf::util::JsonParseOptions;
using google::protobuf::util::JsonPrintOptions;

ipvs::v1::CreateIpvsClusterRequest BigCluster() {
  ipvs::v1::CreateIpvsClusterRequest req;
  auto* c = req.mutable_cluster();
  c->set_vip("192.0.2.10");
  c->set_peer_vip("192.0.2.20");
  c->set_priority("master");
  c->set_node_ip("192.0.2.2");
  c->set_peer_ip("192.0.2.3");
  c->set_ldirectord_config_dir("/etc/ldirectord/ldirectord.cf");
  for (int s = 0; s < 100; ++s) {
    auto* svc = c->add_services();
    svc->set_port(8000 + s);
    svc->set_protocol(s % 2 == 0 ? ipvs::v1::TCP : ipvs::v1::UDP);
    svc->set_scheduler("wrr");
    for (int r = 0; r < 10; ++r) {
      auto* rs = svc->add_real_servers();
      rs->set_ip("198.51.100." + std::to_string(r + 1));
      rs->set_weight(r + 1);
      rs->set_forward_mode(ipvs::v1::MASQ);
    }
  }
  return req;
}

JsonPrintOptions PrintOptions() {
  JsonPrintOptions o;
  o.always_print_primitive_fields = true;
  o.preserve_proto_field_names = true;
  return o;
}

// Built at the first call and kept until the process ends; the pointer is deliberately not
// deleted, so no destructor runs at exit. Callers share one message and must not change it.
const ipvs::v1::CreateIpvsClusterRequest& Cluster() {
  static const auto* req = new ipvs::v1::CreateIpvsClusterRequest(BigCluster());
  return *req;
}

// The text is made once, under the naming setting in force at the first call, and then stays as it
// is. BM_WriteOurs sets proto names before it gets here.
const std::string& ClusterJson() {
  static const auto* text = new std::string(*ravelin::encoding::json::Marshal(Cluster()));
  return *text;
}

void BM_WriteOurs(benchmark::State& state) {
  ravelin::encoding::json::UseProtoNames(true);
  for (auto _ : state) {
    auto out = ravelin::encoding::json::Marshal(Cluster());
    benchmark::DoNotOptimize(out);
  }
  // Iterations times the length of one document: 200 iterations of a 1000-byte text would count as
  // 200000 bytes.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(ClusterJson().size()));
}
BENCHMARK(BM_WriteOurs);

void BM_WriteProtobufUtil(benchmark::State& state) {
  const JsonPrintOptions options = PrintOptions();
  for (auto _ : state) {
    // A new string each time, as Marshal also returns a new one, so both writers pay for growing
    // their output.
    std::string out;
    benchmark::DoNotOptimize(google::protobuf::util::MessageToJsonString(Cluster(), &out, options));
    benchmark::DoNotOptimize(out);
  }
  // Counts the length of our text, not of out, so that both writers are rated on the same number
  // of bytes.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(ClusterJson().size()));
}
BENCHMARK(BM_WriteProtobufUtil);

void BM_ReadOurs(benchmark::State& state) {
  for (auto _ : state) {
    // A new message per iteration keeps a read from reusing the memory of the last one; building
    // and freeing it are part of the time.
    ipvs::v1::CreateIpvsClusterRequest req;
    benchmark::DoNotOptimize(ravelin::encoding::json::Unmarshal(ClusterJson(), &req));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(ClusterJson().size()));
}
BENCHMARK(BM_ReadOurs);

void BM_ReadProtobufUtil(benchmark::State& state) {
  JsonParseOptions options;
  // Makes the parser skip unknown names instead of failing; this text, written from the same
  // message type, has none.
  options.ignore_unknown_fields = true;
  for (auto _ : state) {
    ipvs::v1::CreateIpvsClusterRequest req;
    benchmark::DoNotOptimize(
        google::protobuf::util::JsonStringToMessage(ClusterJson(), &req, options));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(ClusterJson().size()));
}
BENCHMARK(BM_ReadProtobufUtil);

}  // namespace

BENCHMARK_MAIN();
