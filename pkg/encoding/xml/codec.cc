/*
 * Forwards messages to the XML writer and reader functions, and refuses trees without looking at
 * the data.
 */
#include "pkg/encoding/xml/codec.h"

#include "pkg/encoding/xml/reader.h"
#include "pkg/encoding/xml/writer.h"

namespace ravelin::encoding::xml {

Result<std::string> XmlCodec::Marshal(const google::protobuf::Message& msg) const {
  // The qualifier is needed: a bare Marshal would name this member function.
  return xml::Marshal(msg);
}

Result<void> XmlCodec::Unmarshal(std::string_view data, google::protobuf::Message* msg) const {
  return xml::Unmarshal(data, msg);
}

Result<Value> XmlCodec::UnmarshalTree(std::string_view) const {
  return Fail("xml: an XML document cannot be read as a configuration tree");
}

}  // namespace ravelin::encoding::xml
