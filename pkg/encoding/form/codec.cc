/*
 * Joins the form reader and writer into one codec: writing hands the message straight to Encode,
 * while reading parses the whole text before it binds anything, so a malformed escape leaves the
 * message untouched.
 */
#include "pkg/encoding/form/codec.h"

#include "pkg/encoding/form/bind.h"
#include "pkg/encoding/form/encode.h"

namespace ravelin::encoding::form {

Result<std::string> FormCodec::Marshal(const google::protobuf::Message& msg) const {
  return Encode(msg);
}

Result<void> FormCodec::Unmarshal(std::string_view data, google::protobuf::Message* msg) const {
  auto values = ParseQuery(data);
  if (!values) return Fail(values.error());
  return BindValues(*values, msg);
}

Result<Value> FormCodec::UnmarshalTree(std::string_view) const {
  return Fail("x-www-form-urlencoded: a form cannot be read as a configuration tree");
}

}  // namespace ravelin::encoding::form
