/*
 * Walks a message by reflection and writes its populated fields as escaped pairs. Encode owns the
 * output string; Write appends to it depth first, calling itself with a longer prefix for nested
 * messages. Any failure ends the walk, and the text written so far is dropped.
 */
#include "pkg/encoding/form/encode.h"

#include <fmt/format.h>

#include "pkg/encoding/duration.h"
#include "pkg/encoding/field_text.h"
#include "pkg/encoding/form/values.h"
#include "pkg/text/quote.h"

namespace ravelin::encoding::form {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

void Append(std::string& out, const std::string& name, const std::string& value) {
  // Each pair contains at least "=", so the string is empty only before the first pair.
  if (!out.empty()) out += '&';
  out += QueryEscape(name);
  out += '=';
  out += QueryEscape(value);
}

Result<void> Write(const Message& msg, const std::string& prefix, std::string& out) {
  const auto* desc = msg.GetDescriptor();
  const auto* refl = msg.GetReflection();
  for (int i = 0; i < desc->field_count(); ++i) {
    const FieldDescriptor* f = desc->field(i);
    const std::string name = prefix + f->name();
    const bool nested = IsPlainMessage(f);
    if (f->is_repeated()) {
      const int n = refl->FieldSize(msg, f);
      // An empty list passes, as it writes nothing.
      if (n > 0 && nested) {
        return Fail(fmt::format("form: field {} cannot be written as a form", text::Quote(name)));
      }
      for (int j = 0; j < n; ++j) {
        auto v = FieldText(msg, f, j);
        if (!v) return Fail(v.error().Prefixed(fmt::format("form: field {}: ", text::Quote(name))));
        Append(out, name, *v);
      }
    } else if (refl->HasField(msg, f)) {
      if (nested) {
        // The prefix carries its own dot, so top-level names need no special case.
        if (auto r = Write(refl->GetMessage(msg, f), name + ".", out); !r) return r;
        continue;
      }
      // The index -1 goes with a singular field, where the list loop passes the element's
      // position.
      auto v = FieldText(msg, f, -1);
      if (!v) return Fail(v.error().Prefixed(fmt::format("form: field {}: ", text::Quote(name))));
      Append(out, name, *v);
    }
  }
  return {};
}

}  // namespace

Result<std::string> Encode(const Message& msg) {
  std::string out;
  if (auto r = Write(msg, "", out); !r) return Fail(r.error());
  return out;
}

}  // namespace ravelin::encoding::form
