#pragma once
// Writing a message as a URL-encoded form.

#include <google/protobuf/message.h>

#include <string>

#include "pkg/errors/error.h"

namespace ravelin::encoding::form {

// Writes the populated fields of `msg` in declaration order as "name=value" pairs joined by
// "&", in the text forms of field_text.h and escaped by QueryEscape: a field of a nested
// message under its dotted path ("cluster.vip"), each element of a list as a pair of its own.
// Fields holding their zero value are left out, and so is a present message field none of
// whose fields is populated. BindValues therefore reads the result back into an equal message
// exactly when every present message field of `msg` holds a populated field, as every message
// that BindValues makes does (it creates a parent only to store a value). A non-empty list of
// messages or map has no form and is refused.
Result<std::string> Encode(const google::protobuf::Message& msg);

}  // namespace ravelin::encoding::form
