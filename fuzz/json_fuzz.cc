// The proto3 JSON reader over outside input, into each message type of round_trip.h, into
// ravelin.fuzz.Known (the well-known types of google/protobuf, which this codec alone writes in
// forms of their own) and into a configuration tree. What the message reader accepts is well-formed JSON, so the tree reader
// accepts it too; the JSON writer writes every message the reader accepted (with JSON or proto
// field names), and the YAML and XML codecs that write it read it back unchanged. (A form
// leaves out a present message without fields, so only form_fuzz.cc checks its round trip, on
// messages that binding made.) The cluster requests' own reader reads what it takes exactly as
// the reflective reader does.

#include <memory>

#include "api/ipvs/v1/ipvs_json.h"
#include "fuzz/check.h"
#include "fuzz/round_trip.h"
#include "ipvs/v1/ipvs.pb.h"
#include "pkg/encoding/json/options.h"
#include "pkg/encoding/json/reader.h"

namespace ravelin::fuzz {
namespace {

void Read(std::string_view in, bool* accepted_any) {
  auto targets = NewTargets();
  targets.push_back(std::make_unique<Known>());
  for (const auto& msg : targets) {
    if (!encoding::json::Unmarshal(in, msg.get())) continue;
    *accepted_any = true;
    RequireRoundTrip(*encoding::GetCodec("json"), *msg, false);
    RequireRoundTrip(*encoding::GetCodec("yaml"), *msg, false);
    RequireRoundTrip(*encoding::GetCodec("xml"), *msg, true);
  }
}

// For both request types the reader serves; they share its code but not their messages.
template <typename Req>
void ReadCluster(std::string_view in) {
  Req typed;
  if (!ipvs::v1::ReadClusterRequestJson(in, &typed)) return;
  Req general;
  RequireOk(encoding::json::UnmarshalByReflection(in, &general),
            "the reflective reader accepts what the cluster reader took");
  RequireEqual(general, typed, "the cluster reader reads as the reflective reader");
}

}  // namespace
}  // namespace ravelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravelin;
  const std::string_view in = fuzz::AsText(data, size);
  // As the server does: the cluster requests are read by their own reader first.
  ipvs::v1::RegisterIpvsJsonReaders();
  // The writer's one option, switched by the input so that both settings are exercised.
  encoding::json::UseProtoNames(size % 2 == 1);
  bool accepted = false;
  fuzz::Read(in, &accepted);
  fuzz::ReadCluster<ipvs::v1::CreateIpvsClusterRequest>(in);
  fuzz::ReadCluster<ipvs::v1::UpdateIpvsClusterRequest>(in);
  auto tree = encoding::json::UnmarshalTree(in);
  if (accepted) fuzz::RequireOk(tree, "the tree reader accepts what the message reader accepted");
  return 0;
}
