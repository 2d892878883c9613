/*
 * Checks codecs through callbacks, so that one set of rules serves them all: a read is compared
 * with an expected message or error, a write with what reading it back gives.
 */
#include "pkg/encoding/testing/checks.h"

#include <memory>

#include "pkg/encoding/testing/messages.h"

namespace ravelin::encoding::testing {

void CheckRead(const google::protobuf::Message& prototype,
               const std::function<Result<void>(google::protobuf::Message*)>& read,
               const std::string& want, const std::string& error) {
  std::unique_ptr<google::protobuf::Message> got(prototype.New());
  auto r = read(got.get());
  if (!error.empty()) {
    // A failed ASSERT returns from this function only, so a caller looping over cases goes on.
    ASSERT_FALSE(r.has_value()) << got->ShortDebugString();
    EXPECT_EQ(r.error().Text(), error);
    return;
  }
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  std::unique_ptr<google::protobuf::Message> expected(prototype.New());
  ParseText(want, expected.get());
  EXPECT_TRUE(Equal(*got, *expected));
}

std::string CheckRoundTrip(const google::protobuf::Message& msg, const EncodeFunc& encode,
                           const DecodeFunc& decode) {
  SCOPED_TRACE(msg.GetTypeName());
  auto text = encode(msg);
  if (!text.has_value()) {
    // ADD_FAILURE is used because ASSERT macros need a function returning void.
    ADD_FAILURE() << "writing failed: " << text.error().Text();
    return "";
  }
  std::unique_ptr<google::protobuf::Message> back(msg.New());
  auto r = decode(*text, back.get());
  if (!r.has_value()) {
    ADD_FAILURE() << "reading back failed: " << r.error().Text() << "\n" << *text;
  } else {
    EXPECT_TRUE(Equal(*back, msg)) << *text;
  }
  // Returned even when reading back failed, so that the caller can still check the text.
  return *text;
}

}  // namespace ravelin::encoding::testing
