#pragma once
// Messages shared by the codec tests.

#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ipvs/v1/ipvs.pb.h"

namespace ravelin::encoding::testing {

// A cluster with two services of two real servers each, every field set.
ipvs::v1::IpvsCluster FullCluster();

// A list reply holding FullCluster() and then a cluster with only its VIP set.
ipvs::v1::ListIpvsClustersReply TwoClusters();

// Messages every codec that writes and reads whole messages must give back unchanged: a list
// of clusters with every field set, an error record whose text needs escaping in every form,
// a health reply with a map of enums, a message of every scalar type with extreme values,
// lists and maps (one map value never set), and durations, negative and absent.
std::vector<std::unique_ptr<google::protobuf::Message>> RoundTripMessages();

// `text` in the protobuf text format, parsed into `msg`; fails the test when it does not parse.
void ParseText(const std::string& text, google::protobuf::Message* msg);

// A new, empty message of the test-only type "t.Scalars": a field of every scalar type, with
// lists and maps, which the service schemas lack.
std::unique_ptr<google::protobuf::Message> NewScalars();

// Whether two messages are equal; on inequality the differences are reported.
::testing::AssertionResult Equal(const google::protobuf::Message& a,
                                 const google::protobuf::Message& b);

}  // namespace ravelin::encoding::testing
