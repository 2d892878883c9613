#include "pkg/encoding/xml/reader.h"

#include <fmt/format.h>

#include <map>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <vector>

#include "pkg/encoding/duration.h"
#include "pkg/encoding/field_lookup.h"
#include "pkg/encoding/field_text.h"
#include "pkg/encoding/json/binder.h"
#include "pkg/encoding/position.h"
#include "pkg/text/quote.h"

namespace ravelin::encoding::xml {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  // Binds the children of `node` to `msg`, `depth` messages below the root. Only elements
  // that name a message field are entered, so the recursion is bounded by kMaxMessageDepth;
  // pugixml itself parses without recursion.
  Result<void> Bind(pugi::xml_node node, Message* msg, int depth = 1) {
    if (depth > json::kMaxMessageDepth) {
      return Fail(At(node, fmt::format("messages nested deeper than {}", json::kMaxMessageDepth)));
    }
    const auto* desc = msg->GetDescriptor();
    std::vector<bool> seen(desc->field_count());
    // The keys read so far of each map field, by field index.
    std::map<int, std::set<std::string>> keys;
    for (pugi::xml_node child : node.children()) {
      if (child.type() != pugi::node_element) continue;
      const FieldDescriptor* f = FindField(desc, child.name());
      if (f == nullptr) continue;
      Result<void> r;
      if (f->is_map()) {
        r = Entry(child, msg, f, depth, keys[f->index()]);
      } else if (f->is_repeated()) {
        r = IsPlainMessage(f) ? Bind(child, msg->GetReflection()->AddMessage(msg, f), depth + 1)
                              : Value(child, msg, f, "list");
      } else if (seen[f->index()]) {
        r = Fail(At(child, fmt::format("duplicate field {}", text::Quote(child.name()))));
      } else {
        seen[f->index()] = true;
        r = IsPlainMessage(f) ? Bind(child, msg->GetReflection()->MutableMessage(msg, f), depth + 1)
                              : Value(child, msg, f, "field");
      }
      if (!r) return r;
    }
    return {};
  }

  Error At(pugi::xml_node node, std::string_view what) const {
    return Error(Where(node) + std::string(what));
  }
  // A refusal because of `inner`, whose text follows `what`.
  Error At(pugi::xml_node node, std::string_view what, const Error& inner) const {
    return inner.Prefixed(Where(node) + std::string(what));
  }

 private:
  // "xml: LINE:COLUMN: " of an element. Its offset is that of its name; the position names
  // its "<".
  std::string Where(pugi::xml_node node) const {
    const ptrdiff_t name = node.offset_debug();
    return fmt::format("xml: {}: ", Position(data_, name > 0 ? name - 1 : 0));
  }

  // One entry of the map field `f`; `seen` holds the keys of the entries before it, as
  // FieldText prints them, so that two spellings of one key ("7" and "07") clash. A map holds
  // a key once: every other reader refuses a repeated key, and the JSON writer would write it
  // twice.
  Result<void> Entry(pugi::xml_node node, Message* msg, const FieldDescriptor* f, int depth,
                     std::set<std::string>& seen) {
    Message* entry = msg->GetReflection()->AddMessage(msg, f);
    const FieldDescriptor* key = f->message_type()->map_key();
    const FieldDescriptor* value = f->message_type()->map_value();
    const pugi::xml_node k = node.child("key");
    const pugi::xml_node where = k ? k : node;
    if (auto r = SetFromText(entry, key, k.text().get(), UnnamedEnums::kKeep); !r) {
      return Fail(
          At(where, fmt::format("parsing key of map {}: ", text::Quote(f->name())), r.error()));
    }
    auto printed = FieldText(*entry, key, -1);
    if (!printed) return Fail(At(where, "", printed.error()));
    if (!seen.insert(*printed).second) {
      return Fail(At(where, fmt::format("duplicate key {} in map field {}", text::Quote(*printed),
                                        text::Quote(f->name()))));
    }
    pugi::xml_node v = node.child("value");
    if (IsPlainMessage(value)) {
      return Bind(v, entry->GetReflection()->MutableMessage(entry, value), depth + 1);
    }
    if (!v) return {};
    return Value(v, entry, value, "field");
  }

  Result<void> Value(pugi::xml_node node, Message* msg, const FieldDescriptor* f,
                     std::string_view what) {
    const std::string_view text = node.text().get();
    // An empty element leaves a field unset, but for a field of a oneof, whose choice it is:
    // the writer writes such a field holding "" so.
    if (text.empty() && !f->is_repeated() && f->real_containing_oneof() == nullptr) return {};
    if (auto r = SetFromText(msg, f, text, UnnamedEnums::kKeep); !r) {
      return Fail(
          At(node, fmt::format("parsing {} {}: ", what, text::Quote(f->name())), r.error()));
    }
    return {};
  }

  std::string_view data_;
};

}  // namespace

Result<void> Unmarshal(std::string_view data, Message* msg) {
  pugi::xml_document doc;
  // Line ends stay as sent (no parse_eol): a text holding a carriage return reads back as the
  // writer wrote it.
  constexpr unsigned kOptions = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_eol;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(data.data(), data.size(), kOptions, pugi::encoding_utf8);
  if (!parsed) {
    return Fail(fmt::format("xml: {}: {}", Position(data, parsed.offset), parsed.description()));
  }
  Reader reader(data);
  return reader.Bind(doc.document_element(), msg);
}

}  // namespace ravelin::encoding::xml
