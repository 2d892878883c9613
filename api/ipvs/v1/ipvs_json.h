#pragma once
// A JSON reader for the two cluster requests, the one body that runs to megabytes (a
// definition of thousands of real servers). It fills the messages with their generated
// accessors; whatever it does not know it leaves to the reflective reader (see
// ravelin::encoding::json::TypedReader), so the two read every document alike.

#include <google/protobuf/message.h>

#include <string_view>

namespace ipvs::v1 {

// Makes the JSON codec read CreateIpvsClusterRequest and UpdateIpvsClusterRequest with
// ReadClusterRequestJson. Calling it again changes nothing.
void RegisterIpvsJsonReaders();

// Reads `data` into `msg`, a CreateIpvsClusterRequest or an UpdateIpvsClusterRequest that the
// caller has cleared, when it is a document of the usual form: keys that name fields (proto or
// JSON names, each at most once), strings for texts, whole numbers or their strings for
// ports and weights, declared enum names or numbers, true or false for validate_only. False
// on anything else, `msg` then in any state.
bool ReadClusterRequestJson(std::string_view data, google::protobuf::Message* msg);

}  // namespace ipvs::v1
