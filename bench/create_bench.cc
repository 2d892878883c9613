// The steps of a large create before the render (1000 services × 100 real servers), each
// alone: reading the request as the HTTP server does (JSON into a message on a request
// arena, the arena freed; beside it the reflective reader of other types, and the tokenizer
// alone, what any reader of the document pays), parsing the binary form as gRPC receives it,
// the conversion to the domain records, and the checks. render_bench holds the render and the
// write.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "api/ipvs/v1/ipvs_json.h"
#include "bench/large_cluster.h"
#include "internal/biz/ipvs.h"
#include "internal/biz/ipvs_usecase.h"
#include "pkg/encoding/json/reader.h"
#include "pkg/encoding/json/tokenizer.h"
#include "pkg/encoding/json/writer.h"
#include "pkg/transport/request_arena.h"

namespace ravelin {
namespace {

const ipvs::v1::CreateIpvsClusterRequest& Request() {
  static const auto* req =
      new ipvs::v1::CreateIpvsClusterRequest(bench::LargeCluster("/etc/ldirectord/ldirectord.cf"));
  return *req;
}

// `read` fills a request on the arena from `json`.
template <typename Read>
void ReadJson(benchmark::State& state, Read read) {
  const std::string json = *encoding::json::Marshal(Request());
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
  const std::string json = *encoding::json::Marshal(Request());
  for (auto _ : state) {
    TokenCounter counter;
    if (!encoding::json::Tokenizer<TokenCounter>(json, counter).Run()) std::abort();
    benchmark::DoNotOptimize(counter.bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond);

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

// The checks of records whose defaults are in place: what a create pays past its first.
void BM_Validate(benchmark::State& state) {
  auto cluster = biz::ConvertFromProtobuf(&Request().cluster());
  for (auto _ : state) {
    if (!biz::IpvsUsecase::validateCluster(*cluster)) std::abort();
  }
}
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ravelin

BENCHMARK_MAIN();
