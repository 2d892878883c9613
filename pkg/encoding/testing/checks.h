#pragma once
// Checks shared by the codec tests: tables of inputs to read, and writing a message then reading
// it back.

#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/error.h"

namespace ravelin::encoding::testing {

// One input for a reader and what reading it must give.
template <typename Input = std::string>
struct ReadCase {
  std::string name;
  Input input;
  std::string want;   // text format of the expected message, when accepted
  std::string error;  // the whole error text, when refused
};

// Calls `read` on a new message of the type of `prototype`. When `error` is set, the read must be
// refused with exactly that text; otherwise it must succeed and give the message whose text
// format is `want`.
void CheckRead(const google::protobuf::Message& prototype,
               const std::function<Result<void>(google::protobuf::Message*)>& read,
               const std::string& want, const std::string& error);

// Checks every case, reading its input with `decode` (a codec's Unmarshal or the like). A failing
// case does not stop the ones after it.
template <typename Input = std::string, typename Decode>
void CheckReadCases(const google::protobuf::Message& prototype,
                    const std::vector<ReadCase<Input>>& cases, const Decode& decode) {
  for (const ReadCase<Input>& c : cases) {
    SCOPED_TRACE(c.name);
    CheckRead(
        prototype, [&](google::protobuf::Message* msg) { return decode(c.input, msg); }, c.want,
        c.error);
  }
}

using EncodeFunc = std::function<Result<std::string>(const google::protobuf::Message&)>;
using DecodeFunc = std::function<Result<void>(std::string_view, google::protobuf::Message*)>;

// Writes `msg` with `encode`, reads the text back into a new message with `decode` and checks
// that it equals `msg`. Returns the text written, empty when writing failed.
std::string CheckRoundTrip(const google::protobuf::Message& msg, const EncodeFunc& encode,
                           const DecodeFunc& decode);

}  // namespace ravelin::encoding::testing
