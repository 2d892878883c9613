#pragma once
// The property that every codec shares: a message that some reader accepted, a codec writes,
// and its reader reads the text back into an equal message.

#include <google/protobuf/message.h>

#include <memory>
#include <string>
#include <vector>

#include "conf/conf.pb.h"
#include "fuzz/check.h"
#include "fuzz/kinds.pb.h"
#include "ipvs/v1/ipvs.pb.h"
#include "pkg/encoding/codec.h"

namespace ravelin::fuzz {

// One empty message of each type that outside input is read into: a cluster request (the API),
// the configuration record, and a message with every kind of field.
inline std::vector<std::unique_ptr<google::protobuf::Message>> NewTargets() {
  std::vector<std::unique_ptr<google::protobuf::Message>> out;
  out.push_back(std::make_unique<ipvs::v1::CreateIpvsClusterRequest>());
  out.push_back(std::make_unique<ravelin::conf::Bootstrap>());
  out.push_back(std::make_unique<Kinds>());
  return out;
}

// When `may_refuse`, the codec may decline to write `msg` (a form has no lists of messages,
// XML no NUL character); what it writes must still read back equal.
inline void RequireRoundTrip(const encoding::Codec& codec, const google::protobuf::Message& msg,
                             bool may_refuse) {
  const std::string name(codec.Name());
  auto text = codec.Marshal(msg);
  if (!text) {
    Require(may_refuse, name + " writes every message that a reader accepted",
            text.error().Text() + "\n" + msg.DebugString());
    return;
  }
  std::unique_ptr<google::protobuf::Message> back(msg.New());
  if (auto read = codec.Unmarshal(*text, back.get()); !read) {
    Broken(name + " reads back what it wrote", read.error().Text() + "\n" + *text);
  }
  RequireEqual(msg, *back, name + " reads back an equal message");
}

}  // namespace ravelin::fuzz
