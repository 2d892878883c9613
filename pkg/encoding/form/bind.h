#pragma once
// Binding URL-encoded parameters (form bodies, query strings, path variables) to a message.

#include <google/protobuf/message.h>

#include <string>
#include <string_view>

#include "pkg/encoding/form/values.h"
#include "pkg/errors/error.h"

namespace ravelin::encoding::form {

// Sets the fields of `msg` named by `values`. Each name is a "."-separated field path; each
// step names a field by its proto name, else its JSON name, else (when it ends in "[]") by the
// name without those two characters. Names that lead to no field are ignored. Every step but
// the last must be a singular message ("invalid path: %q is not a message"). A list takes all
// values in order; a singular field takes one ("too many values for field %q: %s"), and an
// empty value leaves it unset. A parameter that sets nothing (an empty value, or the zero
// value of a plain field) leaves no new parent message behind. Values are read as
// field_text.h describes; a refused value fails with "parsing field %q: ..." or, for a list,
// "parsing list %q: ...".
//
// Fields bound earlier stay set when a later parameter fails; callers discard the message.
Result<void> BindValues(const Values& values, google::protobuf::Message* msg);

// BindValues of the one parameter `name` with the one value `value`, without making the
// values of a form.
Result<void> BindValue(std::string_view name, const std::string& value,
                       google::protobuf::Message* msg);

}  // namespace ravelin::encoding::form
