#pragma once
// The codec hooks of the HTTP server: which codec a header names, how a request message is
// bound from the body, the query and the path variables, and how replies and errors are
// encoded.

#include <google/protobuf/message.h>

#include <string>
#include <string_view>

#include "pkg/encoding/codec.h"
#include "pkg/errors/error.h"
#include "pkg/transport/http/request.h"
#include "pkg/transport/transport.h"

namespace ravelin::transport::http {

// The subtype of a media type: the text after the first "/" up to the first ";" or the end,
// as written (no trimming, no case change); empty without a "/".
std::string_view Subtype(std::string_view value);

struct CodecChoice {
  const encoding::Codec* codec;  // never null: "json" when nothing was found
  bool found;
};

// The codec of the first value of `key` whose subtype names a registered codec; "json",
// marked not found, when no value does.
CodecChoice CodecForHeader(const Header& header, std::string_view key);

// The body decoded with the codec that Content-Type names; an empty body leaves `msg`
// empty. Failures are 400 "CODEC": "unregister Content-Type: %s" (the first Content-Type
// value) and "body unmarshal %s" (the codec's error).
Result<void> DecodeBody(const Header& header, std::string_view body,
                        google::protobuf::Message* msg);

// The query, or the path variables, bound as a URL-encoded form; failures are 400 "CODEC"
// with the form's error text.
Result<void> DecodeQuery(std::string_view raw_query, google::protobuf::Message* msg);
Result<void> DecodeVars(const Vars& vars, google::protobuf::Message* msg);

// The codec that Accept names ("json" otherwise), and the Content-Type "application/NAME"
// of a reply it encoded.
const encoding::Codec& ReplyCodec(const Header& request_header);
void SetContentType(Header* reply_header, const encoding::Codec& codec);

// The reply encoded with ReplyCodec, with its Content-Type set in `reply_header`; the codec's
// error when it cannot encode.
Result<void> EncodeReply(const Header& request_header, const google::protobuf::Message& reply,
                         Header* reply_header, std::string* body);

// `err` as the service error a client sees, encoded with the codec that Accept names, with
// Content-Type "application/NAME"; gives the HTTP status: the service error's code, or 500
// with no body when the record cannot be encoded.
int EncodeError(const Header& request_header, const Error& err, Header* reply_header,
                std::string* body);

}  // namespace ravelin::transport::http
