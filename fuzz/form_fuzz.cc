// URL-encoded parameters over outside input: ParseQuery, then BindValues into each message
// type of round_trip.h. A message that binding made, the form encoder writes and binding reads
// back unchanged; the JSON codec does the same.

#include "fuzz/check.h"
#include "fuzz/round_trip.h"
#include "pkg/encoding/form/bind.h"
#include "pkg/encoding/form/values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravelin;
  auto values = encoding::form::ParseQuery(fuzz::AsText(data, size));
  if (!values) return 0;
  for (const auto& msg : fuzz::NewTargets()) {
    if (!encoding::form::BindValues(*values, msg.get())) continue;
    fuzz::RequireRoundTrip(*encoding::GetCodec("x-www-form-urlencoded"), *msg, false);
    fuzz::RequireRoundTrip(*encoding::GetCodec("json"), *msg, false);
  }
  return 0;
}
