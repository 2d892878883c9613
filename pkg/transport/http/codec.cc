/*
 * Moves protobuf messages in and out of HTTP by a codec that the request's headers choose. Body,
 * query string and path variables are decoded into a message the caller passes, and a failure in
 * any of them becomes a 400 with reason CODEC. Replies and errors are written with the codec that
 * Accept picks, or JSON when it picks none.
 */
#include "pkg/transport/http/codec.h"

#include <fmt/format.h>

#include "errors/errors.pb.h"
#include "pkg/encoding/form/bind.h"
#include "pkg/encoding/form/values.h"
#include "pkg/errors/service_error.h"
#include "pkg/text/fold.h"

namespace ravelin::transport::http {
namespace {

constexpr std::string_view kContentType = "Content-Type";
constexpr std::string_view kAccept = "Accept";

// The values of `key`, without copying them; nullptr when the header has none.
const std::vector<std::string>* ValuesOf(const Header& header, std::string_view key) {
  // HTTP header names ignore case, and the first field that matches is taken.
  for (const Header::Field& f : header.fields()) {
    if (text::EqualFold(f.key, key)) return &f.values;
  }
  return nullptr;
}

Error CodecError(std::string message) {
  return errors::ServiceError(400, "CODEC", std::move(message)).ToError();
}

// The 400 of a decoding failure: its message is `prefix` and the decoder's text, and the
// decoder's error stays behind it.
Error CodecError(std::string_view prefix, const Error& inner) {
  return CodecError(std::string(prefix) + inner.Text()).CausedBy(inner);
}

// Looked up once and kept for the life of the process, so the "json" codec must be registered
// before the first call.
const encoding::Codec& Json() {
  static const encoding::Codec* json = encoding::GetCodec("json");
  return *json;
}

}  // namespace

void SetContentType(Header* reply_header, const encoding::Codec& codec) {
  std::string type = "application/";
  type += codec.Name();
  reply_header->Set(kContentType, std::move(type));
}

const encoding::Codec& ReplyCodec(const Header& request_header) {
  return *CodecForHeader(request_header, kAccept).codec;
}

// "application/json; charset=utf-8" gives "json". Without a ";" the rest of the value is taken
// whole, and without a "/" the result is empty.
std::string_view Subtype(std::string_view value) {
  size_t slash = value.find('/');
  if (slash == std::string_view::npos) return {};
  std::string_view rest = value.substr(slash + 1);
  return rest.substr(0, rest.find(';'));
}

// The first value that names a registered codec wins. `found` tells a real match from the JSON
// fallback: DecodeBody refuses the fallback, while ReplyCodec uses it.
CodecChoice CodecForHeader(const Header& header, std::string_view key) {
  if (const auto* values = ValuesOf(header, key)) {
    for (const std::string& v : *values) {
      if (const encoding::Codec* c = encoding::GetCodec(Subtype(v))) return {c, true};
    }
  }
  return {&Json(), false};
}

Result<void> DecodeBody(const Header& header, std::string_view body,
                        google::protobuf::Message* msg) {
  CodecChoice choice = CodecForHeader(header, kContentType);
  // Checked before the empty body, so a request without a known Content-Type gets the 400 even
  // when it sends nothing.
  if (!choice.found) {
    return Fail(CodecError(fmt::format("unregister Content-Type: {}", header.Get(kContentType))));
  }
  if (body.empty()) return {};
  if (auto ok = choice.codec->Unmarshal(body, msg); !ok) {
    return Fail(CodecError("body unmarshal ", ok.error()));
  }
  return {};
}

Result<void> DecodeQuery(std::string_view raw_query, google::protobuf::Message* msg) {
  if (raw_query.empty()) return {};
  auto values = encoding::form::ParseQuery(raw_query);
  if (!values) return Fail(CodecError("", values.error()));
  if (auto ok = encoding::form::BindValues(*values, msg); !ok) {
    return Fail(CodecError("", ok.error()));
  }
  return {};
}

Result<void> DecodeVars(const Vars& vars, google::protobuf::Message* msg) {
  if (vars.empty()) return {};
  // Most routes have one variable: bound alone, without gathering the form's values.
  Result<void> ok;
  if (vars.size() == 1) {
    ok = encoding::form::BindValue(vars[0].first, vars[0].second, msg);
  } else {
    encoding::form::Values values;
    // A name that occurs twice keeps both values, in their order.
    for (const auto& [name, value] : vars) values[name].push_back(value);
    ok = encoding::form::BindValues(values, msg);
  }
  if (!ok) return Fail(CodecError("", ok.error()));
  return {};
}

Result<void> EncodeReply(const Header& request_header, const google::protobuf::Message& reply,
                         Header* reply_header, std::string* body) {
  const encoding::Codec& codec = ReplyCodec(request_header);
  Result<std::string> data = codec.Marshal(reply);
  // Header and body are written only after this succeeds, so a failure leaves both as they were
  // for an error reply.
  if (!data) return Fail(data.error());
  SetContentType(reply_header, codec);
  *body = std::move(*data);
  return {};
}

int EncodeError(const Header& request_header, const Error& err, Header* reply_header,
                std::string* body) {
  errors::ServiceError se = errors::FromError(err);
  ::errors::Status record;
  se.ToProto(&record);
  const encoding::Codec& codec = ReplyCodec(request_header);
  Result<std::string> data = codec.Marshal(record);
  if (!data) {
    // The error record itself could not be encoded: the reply is a bare 500 with no body, whatever
    // code the error had, and its Content-Type is left unset here.
    body->clear();
    return 500;
  }
  SetContentType(reply_header, codec);
  *body = std::move(*data);
  return se.code();
}

}  // namespace ravelin::transport::http
