#pragma once
// The "x-www-form-urlencoded" codec: form bodies bound by the field-path rules of bind.h,
// replies written by encode.h. A form is no configuration file format.

#include "pkg/encoding/codec.h"

namespace ravelin::encoding::form {

class FormCodec final : public Codec {
 public:
  std::string_view Name() const override { return "x-www-form-urlencoded"; }
  Result<std::string> Marshal(const google::protobuf::Message& msg) const override;
  Result<void> Unmarshal(std::string_view data, google::protobuf::Message* msg) const override;
  Result<Value> UnmarshalTree(std::string_view data) const override;
};

}  // namespace ravelin::encoding::form
