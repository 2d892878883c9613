#include "pkg/encoding/yaml/writer.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <cmath>

#include "pkg/encoding/duration.h"
#include "pkg/encoding/field_text.h"
#include "pkg/text/quote.h"

namespace ravelin::encoding::yaml {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

class Writer {
 public:
  Result<void> WriteMessage(const Message& msg) {
    const auto* desc = msg.GetDescriptor();
    const auto* refl = msg.GetReflection();
    if (desc->field_count() == 0) out_ << YAML::Flow;
    out_ << YAML::BeginMap;
    for (int i = 0; i < desc->field_count(); ++i) {
      const FieldDescriptor* f = desc->field(i);
      if (f->containing_oneof() != nullptr && !refl->HasField(msg, f)) continue;
      out_ << YAML::Key << f->name() << YAML::Value;
      Result<void> r = f->is_map()        ? Map(msg, f)
                       : f->is_repeated() ? List(msg, f)
                                          : Singular(msg, f);
      if (!r) return r;
    }
    out_ << YAML::EndMap;
    return {};
  }

  const YAML::Emitter& out() const { return out_; }

 private:
  Result<void> Singular(const Message& msg, const FieldDescriptor* f) {
    const auto* refl = msg.GetReflection();
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) return Scalar(msg, f, -1);
    if (!refl->HasField(msg, f)) {
      out_ << YAML::Null;
      return {};
    }
    if (!IsPlainMessage(f)) return Scalar(msg, f, -1);
    return WriteMessage(refl->GetMessage(msg, f));
  }

  Result<void> List(const Message& msg, const FieldDescriptor* f) {
    const int n = msg.GetReflection()->FieldSize(msg, f);
    if (n == 0) out_ << YAML::Flow;
    out_ << YAML::BeginSeq;
    for (int i = 0; i < n; ++i) {
      auto r = IsPlainMessage(f) ? WriteMessage(msg.GetReflection()->GetRepeatedMessage(msg, f, i))
                                 : Scalar(msg, f, i);
      if (!r) return r;
    }
    out_ << YAML::EndSeq;
    return {};
  }

  Result<void> Map(const Message& msg, const FieldDescriptor* f) {
    const auto* refl = msg.GetReflection();
    const int n = refl->FieldSize(msg, f);
    if (n == 0) out_ << YAML::Flow;
    out_ << YAML::BeginMap;
    for (int i = 0; i < n; ++i) {
      const Message& entry = refl->GetRepeatedMessage(msg, f, i);
      const FieldDescriptor* key = f->message_type()->map_key();
      out_ << YAML::Key;
      if (auto r = Scalar(entry, key, -1); !r) return r;
      out_ << YAML::Value;
      // An entry whose message value was never set still holds the empty message.
      const FieldDescriptor* value = f->message_type()->map_value();
      auto r = IsPlainMessage(value) ? WriteMessage(entry.GetReflection()->GetMessage(entry, value))
                                     : Scalar(entry, value, -1);
      if (!r) return r;
    }
    out_ << YAML::EndMap;
    return {};
  }

  Result<void> Scalar(const Message& msg, const FieldDescriptor* f, int index) {
    auto text = FieldText(msg, f, index);
    if (!text) return Fail(fmt::format("yaml: {}", text.error().Text()));
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_DOUBLE:
      case FieldDescriptor::CPPTYPE_FLOAT:
        out_ << NonFinite(*text);
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        if (IsName(*text)) {
          out_ << YAML::DoubleQuoted << *text;
        } else {
          out_ << *text;
        }
        break;
      case FieldDescriptor::CPPTYPE_INT32:
      case FieldDescriptor::CPPTYPE_UINT32:
      case FieldDescriptor::CPPTYPE_BOOL:
        out_ << *text;
        break;
      default:
        out_ << YAML::DoubleQuoted << *text;
    }
    return {};
  }

  static bool IsName(const std::string& text) { return text[0] != '-' && !std::isdigit(text[0]); }

  // Non-finite numbers in the core schema's spelling.
  static std::string NonFinite(const std::string& text) {
    if (text == "NaN") return ".nan";
    if (text == "Infinity") return ".inf";
    if (text == "-Infinity") return "-.inf";
    return text;
  }

  YAML::Emitter out_;
};

}  // namespace

Result<std::string> Marshal(const Message& msg) {
  Writer w;
  if (auto r = w.WriteMessage(msg); !r) return Fail(r.error());
  if (!w.out().good()) return Fail(fmt::format("yaml: {}", w.out().GetLastError()));
  return std::string(w.out().c_str(), w.out().size());
}

}  // namespace ravelin::encoding::yaml
