// The steps of a large create before the render (1000 services × 100 real servers), each
// alone: reading the request as the HTTP server does (JSON into a message on a request
// arena, the arena freed; beside it the reflective reader of other types, and the tokenizer
// alone, what any reader of the document pays), parsing the binary form as gRPC receives it,
// the conversion to the domain records, their freeing, and the checks. render_bench holds the
// render and the write.
#include <benchmark/benchmark.h>
#include <google/protobuf/util/json_util.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/ipvs/v1/ipvs_json.h"
#include "bench/large_cluster.h"
#include "internal/biz/ipvs.h"
#include "internal/biz/ipvs_usecase.h"
#include "pkg/encoding/json/reader.h"
#include "pkg/encoding/json/tokenizer.h"
#include "pkg/transport/request_arena.h"

namespace ravelin {
namespace {

const ipvs::v1::CreateIpvsClusterRequest& Request() {
  static const auto* req =
      new ipvs::v1::CreateIpvsClusterRequest(bench::LargeCluster("/etc/ldirectord/ldirectord.cf"));
  return *req;
}

// The request as a client sends it (protobuf's printer, proto field names, defaults left out);
// the agent's own writer gives an absent message as null, which only the reflective reader
// takes.
std::string RequestJson() {
  google::protobuf::util::JsonPrintOptions opts;
  opts.preserve_proto_field_names = true;
  std::string out;
  if (!google::protobuf::util::MessageToJsonString(Request(), &out, opts).ok()) std::abort();
  return out;
}

// `read` fills a request on the arena from `json`.
template <typename Read>
void ReadJson(benchmark::State& state, Read read) {
  const std::string json = RequestJson();
  for (auto _ : state) {
    transport::RequestArena arena;
    auto* req =
        google::protobuf::Arena::CreateMessage<ipvs::v1::CreateIpvsClusterRequest>(arena.get());
    if (!read(json, req)) std::abort();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}

// The reader that the server uses for this request.
void BM_ReadJson(benchmark::State& state) {
  ReadJson(state, [](std::string_view json, google::protobuf::Message* req) {
    return ipvs::v1::ReadClusterRequestJson(json, req);
  });
}
BENCHMARK(BM_ReadJson)->Unit(benchmark::kMillisecond);

// The reader of every other message type.
void BM_ReadJsonByReflection(benchmark::State& state) {
  ReadJson(state, [](std::string_view json, google::protobuf::Message* req) {
    return encoding::json::UnmarshalByReflection(json, req).has_value();
  });
}
BENCHMARK(BM_ReadJsonByReflection)->Unit(benchmark::kMillisecond);

// Takes every token and keeps nothing but their length.
struct TokenCounter {
  bool Null() { return true; }
  bool Bool(bool) { return true; }
  bool RawNumber(std::string_view text) { return Count(text); }
  bool String(std::string_view text) { return Count(text); }
  bool Key(std::string_view text) { return Count(text); }
  bool StartObject() { return true; }
  bool EndObject() { return true; }
  bool StartArray() { return true; }
  bool EndArray() { return true; }
  const std::string& error() const { return none; }

  bool Count(std::string_view text) {
    bytes += text.size();
    return true;
  }
  size_t bytes = 0;
  std::string none;
};

// The tokenizer alone over the same document: the part of BM_ReadJson that any reader built on
// it pays, whatever it makes of the tokens.
void BM_Tokenize(benchmark::State& state) {
  const std::string json = RequestJson();
  for (auto _ : state) {
    TokenCounter counter;
    if (!encoding::json::Tokenizer<TokenCounter>(json, counter).Run()) std::abort();
    benchmark::DoNotOptimize(counter.bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond);

// What the HTTP create pays today to have its records: the JSON into the request message on a
// request arena, the records made from the message, both freed.
void BM_ReadJsonAndConvert(benchmark::State& state) {
  const std::string json = RequestJson();
  for (auto _ : state) {
    transport::RequestArena arena;
    auto* req =
        google::protobuf::Arena::CreateMessage<ipvs::v1::CreateIpvsClusterRequest>(arena.get());
    if (!ipvs::v1::ReadClusterRequestJson(json, req)) std::abort();
    benchmark::DoNotOptimize(biz::ConvertFromProtobuf(&req->cluster()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_ReadJsonAndConvert)->Unit(benchmark::kMillisecond);

// A sketch of a reader that makes the records straight from the tokens, with no request
// message: the usual form only (either JSON name, enum names, plain numbers), no checks and
// no error but the tokenizer's. Not a reader the server could use; the lower bound of one,
// against BM_ReadJsonAndConvert.
class RecordSketch {
 public:
  bool Null() { return true; }
  bool Bool(bool) { return true; }
  bool RawNumber(std::string_view text) {
    uint32_t v = 0;
    for (char c : text) v = v * 10 + static_cast<uint32_t>(c - '0');
    if (field_ == Field::kPort) svc_->Port = v;
    if (field_ == Field::kWeight) rs_->Weight = v;
    return true;
  }
  bool String(std::string_view text) {
    biz::IpvsCluster& c = cluster;
    switch (field_) {
      case Field::kVip:
        c.VIP = text;
        break;
      case Field::kPeerVip:
        c.PeerVIP = text;
        break;
      case Field::kPriority:
        c.Priority = text;
        break;
      case Field::kNodeIp:
        c.NodeIP = text;
        break;
      case Field::kPeerIp:
        c.PeerIP = text;
        break;
      case Field::kConfigDir:
        c.LdirectordConfigDir = text;
        break;
      case Field::kProtocol:
        svc_->Protocol = text == "UDP" ? biz::kUDP : biz::kTCP;
        break;
      case Field::kScheduler:
        svc_->Scheduler = text;
        break;
      case Field::kIp:
        rs_->IP = text;
        break;
      case Field::kForwardMode:
        rs_->ForwardMode = text == "TUN" ? biz::kIPIP : text == "MASQ" ? biz::kMasq : biz::kGate;
        break;
      default:
        break;
    }
    return true;
  }
  bool Key(std::string_view k) {
    auto is = [k](std::string_view proto_name, std::string_view json_name) {
      return k == proto_name || k == json_name;
    };
    field_ = Field::kOther;
    switch (in_) {
      case In::kRequest:
        if (k == "cluster") field_ = Field::kCluster;
        break;
      case In::kCluster:
        if (k == "vip") field_ = Field::kVip;
        if (is("peer_vip", "peerVip")) field_ = Field::kPeerVip;
        if (k == "priority") field_ = Field::kPriority;
        if (is("node_ip", "nodeIp")) field_ = Field::kNodeIp;
        if (is("peer_ip", "peerIp")) field_ = Field::kPeerIp;
        if (k == "services") field_ = Field::kServices;
        if (is("ldirectord_config_dir", "ldirectordConfigDir")) field_ = Field::kConfigDir;
        break;
      case In::kService:
        if (k == "port") field_ = Field::kPort;
        if (k == "protocol") field_ = Field::kProtocol;
        if (k == "scheduler") field_ = Field::kScheduler;
        if (is("real_servers", "realServers")) field_ = Field::kRealServers;
        break;
      case In::kRealServer:
        if (k == "ip") field_ = Field::kIp;
        if (k == "weight") field_ = Field::kWeight;
        if (is("forward_mode", "forwardMode")) field_ = Field::kForwardMode;
        break;
    }
    return true;
  }
  bool StartObject() {
    if (field_ == Field::kCluster) {
      in_ = In::kCluster;
    } else if (field_ == Field::kServices) {
      svc_ = &cluster.Services.emplace_back();
      svc_->RealServers.reserve(last_count_);  // likely as many as the service before
      in_ = In::kService;
    } else if (field_ == Field::kRealServers) {
      rs_ = &svc_->RealServers.emplace_back();
      in_ = In::kRealServer;
    }
    return true;
  }
  bool EndObject() {
    if (in_ == In::kRealServer) {
      in_ = In::kService;
      field_ = Field::kRealServers;
    } else if (in_ == In::kService) {
      in_ = In::kCluster;
      field_ = Field::kServices;
    }
    return true;
  }
  bool StartArray() { return true; }
  bool EndArray() {
    if (field_ == Field::kRealServers) last_count_ = svc_->RealServers.size();
    return true;
  }
  const std::string& error() const { return none_; }

  biz::IpvsCluster cluster;

 private:
  enum class In { kRequest, kCluster, kService, kRealServer };
  enum class Field {
    kOther,
    kCluster,
    kVip,
    kPeerVip,
    kPriority,
    kNodeIp,
    kPeerIp,
    kServices,
    kConfigDir,
    kPort,
    kProtocol,
    kScheduler,
    kRealServers,
    kIp,
    kWeight,
    kForwardMode,
  };
  In in_ = In::kRequest;
  Field field_ = Field::kOther;
  biz::VirtualService* svc_ = nullptr;
  biz::RealServer* rs_ = nullptr;
  size_t last_count_ = 0;
  std::string none_;
};

void BM_ReadJsonIntoRecordsSketch(benchmark::State& state) {
  const std::string json = RequestJson();
  size_t servers = 0;
  for (auto _ : state) {
    RecordSketch sketch;
    if (!encoding::json::Tokenizer<RecordSketch>(json, sketch).Run()) std::abort();
    for (const auto& svc : sketch.cluster.Services) servers += svc.RealServers.size();
  }
  if (servers !=
      static_cast<size_t>(state.iterations()) * bench::kLargeServices * bench::kLargeRealServers) {
    std::abort();
  }
  // The records it made are the ones the present path makes: they pass the same checks.
  RecordSketch sketch;
  if (!encoding::json::Tokenizer<RecordSketch>(json, sketch).Run() ||
      !biz::IpvsUsecase::validateCluster(sketch.cluster)) {
    std::abort();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_ReadJsonIntoRecordsSketch)->Unit(benchmark::kMillisecond);

void BM_ParseBinary(benchmark::State& state) {
  const std::string bytes = Request().SerializeAsString();
  for (auto _ : state) {
    transport::RequestArena arena;
    auto* req =
        google::protobuf::Arena::CreateMessage<ipvs::v1::CreateIpvsClusterRequest>(arena.get());
    if (!req->ParseFromString(bytes)) std::abort();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseBinary)->Unit(benchmark::kMillisecond);

// The records are made and freed.
void BM_Convert(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(biz::ConvertFromProtobuf(&Request().cluster()));
  }
}
BENCHMARK(BM_Convert)->Unit(benchmark::kMillisecond);

// Freeing the records alone, their making untimed: what a create spends on them after the
// reload.
void BM_FreeRecords(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::optional records(biz::ConvertFromProtobuf(&Request().cluster()));
    state.ResumeTiming();
    records.reset();
  }
}
BENCHMARK(BM_FreeRecords)->Unit(benchmark::kMicrosecond);

// The checks of records whose defaults are in place: what a create pays past its first.
void BM_Validate(benchmark::State& state) {
  auto cluster = biz::ConvertFromProtobuf(&Request().cluster());
  for (auto _ : state) {
    if (!biz::IpvsUsecase::validateCluster(cluster)) std::abort();
  }
}
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ravelin

BENCHMARK_MAIN();
