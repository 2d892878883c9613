#pragma once
// Messages shared by the codec tests.

#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "encoding/testing/fixture.pb.h"

namespace ravelin::encoding::testing {

// A catalog with two sections of two items each, every field set.
fixture::Catalog FullCatalog();

// Messages every codec that writes and reads whole messages must give back unchanged: a list
// of catalogs with every field set, an error record whose text needs escaping in every form,
// a map of enums, a message of every scalar type with extreme values, lists and maps (one map
// value never set), and durations, negative and absent.
std::vector<std::unique_ptr<google::protobuf::Message>> RoundTripMessages();

// `text` in the protobuf text format, parsed into `msg`; fails the test when it does not parse.
void ParseText(const std::string& text, google::protobuf::Message* msg);

// A new, empty ravelin.fixture.Scalars.
std::unique_ptr<google::protobuf::Message> NewScalars();

// Whether two messages are equal; on inequality the differences are reported.
::testing::AssertionResult Equal(const google::protobuf::Message& a,
                                 const google::protobuf::Message& b);

}  // namespace ravelin::encoding::testing
