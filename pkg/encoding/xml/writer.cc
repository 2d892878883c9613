/*
 * Turns a message into XML by building a pugixml tree through reflection and then printing it in
 * one go. Fields goes through a message's fields and calls itself for nested plain messages, while
 * Text fills the element of anything that has a textual form. The first refusal travels up through
 * both and ends Marshal before anything is printed.
 */
#include "pkg/encoding/xml/writer.h"

#include <fmt/format.h>

#include <pugixml.hpp>

#include "pkg/encoding/duration.h"
#include "pkg/encoding/field_text.h"
#include "pkg/text/quote.h"

namespace ravelin::encoding::xml {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

class StringWriter : public pugi::xml_writer {
 public:
  void write(const void* data, size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
  std::string out;
};

Result<void> Text(pugi::xml_node node, const Message& msg, const FieldDescriptor* f, int index) {
  auto text = FieldText(msg, f, index);
  if (!text) return Fail(text.error().Prefixed("xml: "));
  // The text is handed over below as a C string, which would end at the first NUL: "a\0b" would be
  // written as "a" without an error.
  if (text->find('\0') != std::string::npos) {
    return Fail(fmt::format("xml: field {} holds a NUL character", text::Quote(f->name())));
  }
  node.text().set(text->c_str());
  return {};
}

Result<void> Fields(pugi::xml_node node, const Message& msg) {
  const auto* desc = msg.GetDescriptor();
  const auto* refl = msg.GetReflection();
  for (int i = 0; i < desc->field_count(); ++i) {
    const FieldDescriptor* f = desc->field(i);
    const char* name = f->name().c_str();
    if (f->is_map()) {
      const FieldDescriptor* key = f->message_type()->map_key();
      const FieldDescriptor* value = f->message_type()->map_value();
      for (int j = 0, n = refl->FieldSize(msg, f); j < n; ++j) {
        const Message& entry = refl->GetRepeatedMessage(msg, f, j);
        pugi::xml_node e = node.append_child(name);
        if (auto r = Text(e.append_child("key"), entry, key, -1); !r) return r;
        pugi::xml_node v = e.append_child("value");
        auto r = IsPlainMessage(value) ? Fields(v, entry.GetReflection()->GetMessage(entry, value))
                                       : Text(v, entry, value, -1);
        if (!r) return r;
      }
    } else if (f->is_repeated()) {
      for (int j = 0, n = refl->FieldSize(msg, f); j < n; ++j) {
        pugi::xml_node e = node.append_child(name);
        auto r =
            IsPlainMessage(f) ? Fields(e, refl->GetRepeatedMessage(msg, f, j)) : Text(e, msg, f, j);
        if (!r) return r;
      }
    } else if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE ||
               f->containing_oneof() != nullptr) {
      // containing_oneof() also covers the hidden oneof of a proto3 `optional` field, so such a
      // field gets no element while unset, whereas an ordinary number at zero does.
      if (!refl->HasField(msg, f)) continue;
      pugi::xml_node e = node.append_child(name);
      auto r = IsPlainMessage(f) ? Fields(e, refl->GetMessage(msg, f)) : Text(e, msg, f, -1);
      if (!r) return r;
    } else if (auto r = Text(node.append_child(name), msg, f, -1); !r) {
      return r;
    }
  }
  return {};
}

}  // namespace

Result<std::string> Marshal(const Message& msg) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child(msg.GetDescriptor()->name().c_str());
  if (auto r = Fields(root, msg); !r) return Fail(r.error());
  StringWriter w;
  doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  // The string is a member of `w`, so without the move it would be copied into the result.
  return std::move(w.out);
}

}  // namespace ravelin::encoding::xml
