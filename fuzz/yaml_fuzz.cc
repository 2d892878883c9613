// The YAML codec over outside input: messages (each type of round_trip.h) and configuration
// trees. What it accepts, it writes and reads back unchanged, and so does the JSON codec.

#include "fuzz/check.h"
#include "fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravelin;
  const std::string_view in = fuzz::AsText(data, size);
  const encoding::Codec& yaml = *encoding::GetCodec("yaml");
  for (const auto& msg : fuzz::NewTargets()) {
    if (!yaml.Unmarshal(in, msg.get())) continue;
    fuzz::RequireRoundTrip(yaml, *msg, false);
    fuzz::RequireRoundTrip(*encoding::GetCodec("json"), *msg, false);
  }
  (void)yaml.UnmarshalTree(in);
  return 0;
}
