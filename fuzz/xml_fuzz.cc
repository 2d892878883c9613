// The XML codec over outside input, into each message type of round_trip.h. What it accepts,
// it writes and reads back unchanged (it may refuse a text that XML cannot carry), and the
// JSON codec writes it and reads it back unchanged.

#include "fuzz/check.h"
#include "fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravelin;
  const std::string_view in = fuzz::AsText(data, size);
  const encoding::Codec& xml = *encoding::GetCodec("xml");
  for (const auto& msg : fuzz::NewTargets()) {
    if (!xml.Unmarshal(in, msg.get())) continue;
    fuzz::RequireRoundTrip(xml, *msg, true);
    fuzz::RequireRoundTrip(*encoding::GetCodec("json"), *msg, false);
  }
  return 0;
}
