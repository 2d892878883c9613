/*
 * Pins down how the HTTP server picks a codec from request headers, binds messages from bodies,
 * queries and path variables, and encodes replies and errors. Tables of inputs and expected
 * outcomes drive much of it, calling the hooks directly on fixture messages with no server or
 * connection. Binding failures go through one helper that checks for the 400 "CODEC" error before
 * handing back its message. The encoding tests look at body and Content-Type together, because a
 * client decodes the one by the other. The tests share no state, so their order does not matter.
 */
#include "pkg/transport/http/codec.h"

#include <gtest/gtest.h>

#include "encoding/testing/fixture.pb.h"
#include "errors/errors.pb.h"
#include "pkg/errors/service_error.h"
#include "pkg/errors/status.h"

namespace ravelin::transport::http {
namespace {

// Add is called once per value, so several values stay separate under the key and in the order
// given, which the first-match rule depends on.
Header With(std::string_view key, std::initializer_list<std::string> values) {
  Header h;
  for (const std::string& v : values) h.Add(key, v);
  return h;
}

// The subtype must equal a codec name exactly. "application/json, text/plain" is one value whose
// subtype is "json, text/plain", and "a/b/json" gives "b/json", so neither is found. A space
// before the ";" or a capital letter also defeats the match. In the last row "html" names no codec
// and is passed over, and "proto" wins over the later "xml".
TEST(CodecForHeader, PicksTheFirstValueWhoseSubtypeIsACodec) {
  struct Case {
    std::vector<std::string> values;
    std::string want;
    // Tells a real "json" match from the fallback, which has the same codec name.
    bool found;
  };
  const Case cases[] = {
      {{}, "json", false},
      {{"application/json"}, "json", true},
      {{"application/json; charset=utf-8"}, "json", true},
      {{"application/json;charset=utf-8"}, "json", true},
      {{"application/proto"}, "proto", true},
      {{"application/x-protobuf"}, "json", false},
      {{"application/xml"}, "xml", true},
      {{"text/yaml"}, "yaml", true},
      {{"application/x-www-form-urlencoded"}, "x-www-form-urlencoded", true},
      {{"*/*"}, "json", false},
      {{"application/json, text/plain"}, "json", false},
      {{"application/xml, application/json"}, "json", false},
      {{"application/JSON"}, "json", false},
      {{"application/json ;charset=utf-8"}, "json", false},
      {{"application/ json"}, "json", false},
      {{"json"}, "json", false},
      {{""}, "json", false},
      {{"a/b/json"}, "json", false},
      {{"text/html", "application/proto", "application/xml"}, "proto", true},
  };
  for (const Case& c : cases) {
    Header h;
    for (const std::string& v : c.values) h.Add("Accept", v);
    // The values were added under "Accept" and are looked up as "accept", so the rows marked found
    // also need keys to match whatever their case.
    CodecChoice choice = CodecForHeader(h, "accept");
    EXPECT_EQ(choice.codec->Name(), c.want) << ::testing::PrintToString(c.values);
    EXPECT_EQ(choice.found, c.found) << ::testing::PrintToString(c.values);
  }
}

// The message of the 400 "CODEC" service error that `r` failed with.
std::string CodecMessage(const Result<void>& r) {
  // A marker text is returned instead of stopping, so the caller's comparison fails and shows what
  // came back in place of the expected error.
  if (r.has_value()) return "<no error>";
  const errors::ServiceError* se = errors::FindServiceError(r.error());
  if (se == nullptr) return "<not a service error: " + r.error().Text() + ">";
  EXPECT_EQ(se->code(), 400);
  EXPECT_EQ(se->reason(), "CODEC");
  return se->message();
}

// The row with neither header nor body is refused, so the codec is settled before an empty body is
// accepted. With "text/plain" and then "application/json" the second value decodes the body, but
// when no value matches, the message quotes the first. The bytes "\xff\xff\xff" are a varint that
// never ends, and the "%" in "100%" has no hex digits after it.
TEST(DecodeBody, FailuresAreCodecErrorsNamingWhatIsWrong) {
  struct Case {
    std::vector<std::string> content_type;
    std::string body;
    // Empty means that decoding must succeed.
    std::string want_prefix;
  };
  const Case cases[] = {
      {{}, R"({"catalog":{"tag":"1.2.3.4"}})", "unregister Content-Type: "},
      {{}, "", "unregister Content-Type: "},
      {{"application/JSON"}, "{}", "unregister Content-Type: application/JSON"},
      {{"text/plain", "application/json"}, "{}", ""},
      {{"application/x-protobuf", "text/plain"},
       "{}",
       "unregister Content-Type: application/x-protobuf"},
      {{"application/json"}, "{", "body unmarshal "},
      {{"application/json"}, R"({"catalog":{"tag":1}})", "body unmarshal "},
      {{"application/proto"}, "\xff\xff\xff", "body unmarshal "},
      {{"application/x-www-form-urlencoded"},
       R"({"a":"100%"})",
       "body unmarshal invalid URL escape"},
  };
  for (const Case& c : cases) {
    Header h;
    for (const std::string& v : c.content_type) h.Add("Content-Type", v);
    fixture::Envelope req;
    Result<void> r = DecodeBody(h, c.body, &req);
    if (c.want_prefix.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().Text();
      continue;
    }
    std::string msg = CodecMessage(r);
    EXPECT_TRUE(msg.starts_with(c.want_prefix)) << msg << " for " << c.body;
    // No codec ran here, so there is no cause. The whole message is compared, because a prefix
    // alone would accept extra text after the empty name of a missing header.
    if (c.want_prefix.starts_with("unregister")) {
      EXPECT_EQ(msg, c.want_prefix);
      EXPECT_EQ(r.error().Cause(), nullptr);
    } else {
      // The codec's own error stays behind the 400.
      ASSERT_NE(r.error().Cause(), nullptr) << msg;
      // Ties the message to the cause's text, so the table needs only a prefix and not the codec's
      // full wording.
      EXPECT_EQ("body unmarshal " + r.error().Cause()->Text(), msg);
    }
  }
}

TEST(DecodeBody, AcceptedBodies) {
  struct Case {
    std::string content_type, body, want_tag;
  };
  const Case cases[] = {
      {"application/json", "", ""},
      {"application/json; charset=utf-8", R"({"catalog":{"tag":"192.0.2.1"}})", "192.0.2.1"},
      {"application/json", R"({"catalog":{"tag":"192.0.2.1"}})", "192.0.2.1"},
      // A JSON text read as a form names no field: the message stays empty.
      {"application/x-www-form-urlencoded", R"({"catalog":{"tag":"192.0.2.1"}})", ""},
      {"application/x-www-form-urlencoded", "catalog.tag=192.0.2.2", "192.0.2.2"},
      {"application/yaml", "catalog:\n  tag: 192.0.2.3\n", "192.0.2.3"},
  };
  for (const Case& c : cases) {
    fixture::Envelope req;
    Result<void> r = DecodeBody(With("Content-Type", {c.content_type}), c.body, &req);
    ASSERT_TRUE(r.has_value()) << c.body << ": " << r.error().Text();
    // An unset catalog reads as a default message, so an empty want_tag also covers a body that
    // set nothing.
    EXPECT_EQ(req.catalog().tag(), c.want_tag) << c.body;
  }
}

// Unknown names are ignored, dotted ones too, while a known field that cannot take its value is
// refused. 99999999999 is over the int32 limit of 2147483647, and a single field given twice is an
// error rather than the last value winning.
TEST(DecodeQuery, BindsByProtoOrJsonNameAndRefusesWhatCannotBeBound) {
  struct Case {
    std::string query;
    std::string want_error_prefix;  // empty: bound
    int32_t want_page_size;
  };
  const Case cases[] = {
      {"", "", 0},
      {"page_size=5", "", 5},
      {"pageSize=7&page_token=x", "", 7},
      {"page_size=", "", 0},
      {"unknown=1&x.y.z=2", "", 0},
      {"page_size=abc", "parsing field \"page_size\": ", 0},
      {"page_size=99999999999", "parsing field \"page_size\": ", 0},
      {"page_size=1&page_size=2", "too many values for field \"page_size\": 1, 2", 0},
      {"page_token.x=1", "invalid path: \"page_token\" is not a message", 0},
      {"page_size=%zz", "invalid URL escape \"%zz\"", 0},
  };
  for (const Case& c : cases) {
    fixture::ListRequest req;
    Result<void> r = DecodeQuery(c.query, &req);
    if (c.want_error_prefix.empty()) {
      ASSERT_TRUE(r.has_value()) << c.query << ": " << r.error().Text();
      EXPECT_EQ(req.page_size(), c.want_page_size) << c.query;
      continue;
    }
    std::string msg = CodecMessage(r);
    EXPECT_TRUE(msg.starts_with(c.want_error_prefix)) << c.query << " gave " << msg;
    ASSERT_NE(r.error().Cause(), nullptr) << msg;
    // Unlike a body failure, the form's error text is the whole message, with no prefix.
    EXPECT_EQ(r.error().Cause()->Text(), msg);
  }
}

// Both calls bind into the same message, so "abc" must replace "xyz" instead of being refused as a
// second value. Calling them the other way round would let the query override the path.
TEST(DecodeVars, PathVariablesBindAfterTheQuery) {
  fixture::GetRequest req;
  ASSERT_TRUE(DecodeQuery("catalog_id=xyz", &req).has_value());
  ASSERT_TRUE(DecodeVars({{"catalog_id", "abc"}}, &req).has_value());
  EXPECT_EQ(req.catalog_id(), "abc");
}

// A route of one variable binds it alone; with others beside it, through the form's values.
// Both ways must give the same message and the same refusal.
TEST(DecodeVars, OneVariableBindsAsTheFormWouldBindIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"catalog.tag", "t"},       {"catalog.tag", ""},       {"catalog.sections", "x"},
      {"catalog.nosuch", "1"},    {"nosuch", "1"},           {"catalog.tag.deeper", "1"},
      {"catalog.sections[]", ""}, {"catalog.peer_tag", "p"}, {"catalog.peerTag", "q"},
  };
  for (const auto& [name, value] : cases) {
    fixture::Envelope alone;
    fixture::Envelope beside;
    Result<void> a = DecodeVars({{name, value}}, &alone);
    // The extra name matches no field and must be ignored; it is there to make the call carry two
    // variables.
    Result<void> b = DecodeVars({{name, value}, {"unbound_name", "1"}}, &beside);
    EXPECT_EQ(a.has_value(), b.has_value()) << name;
    if (!a && !b) {
      EXPECT_EQ(CodecMessage(a), CodecMessage(b)) << name;
    }
    // Compared after a refusal as well, so whatever a failed bind leaves in the message must also
    // agree.
    EXPECT_EQ(alone.SerializeAsString(), beside.SerializeAsString()) << name;
    EXPECT_EQ(alone.has_catalog(), beside.has_catalog()) << name;
  }
  // The loop compares the two ways only with each other; this fixes the actual error text for a
  // lone variable whose value does not parse.
  fixture::ListRequest bad;
  Result<void> r = DecodeVars({{"page_size", "x"}}, &bad);
  EXPECT_TRUE(CodecMessage(r).starts_with("parsing field \"page_size\"")) << CodecMessage(r);
}

TEST(EncodeReply, UsesTheCodecThatAcceptNames) {
  fixture::ListReply reply;
  reply.set_next_page_token("t");
  struct Case {
    std::vector<std::string> accept;
    std::string codec;
  };
  const Case cases[] = {
      {{}, "json"},
      {{"*/*"}, "json"},
      {{"application/proto"}, "proto"},
      {{"application/xml"}, "xml"},
      {{"application/yaml"}, "yaml"},
  };
  for (const Case& c : cases) {
    Header request, reply_header;
    for (const std::string& v : c.accept) request.Add("Accept", v);
    std::string body;
    ASSERT_TRUE(EncodeReply(request, reply, &reply_header, &body).has_value());
    EXPECT_EQ(reply_header.Get("Content-Type"), "application/" + c.codec);
    // The expected bytes come from the codec itself, so this checks which codec was chosen, not
    // its format.
    EXPECT_EQ(body, encoding::GetCodec(c.codec)->Marshal(reply).value());
  }
}

TEST(EncodeReply, AnEmptyReplyIsAnEmptyObjectOrNoBytes) {
  fixture::Empty reply;
  Header h;
  // Starts non-empty to show that the body is replaced, not appended to.
  std::string body = "x";
  ASSERT_TRUE(EncodeReply(Header(), reply, &h, &body).has_value());
  EXPECT_EQ(body, "{}");
  // Reuses `h` and `body` from the JSON reply, so the earlier "{}" and Content-Type must both give
  // way. An empty message has no bytes in the protobuf wire format.
  ASSERT_TRUE(EncodeReply(With("Accept", {"application/proto"}), reply, &h, &body).has_value());
  EXPECT_EQ(body, "");
  EXPECT_EQ(h.Get("Content-Type"), "application/proto");
}

TEST(EncodeReply, AReplyTheCodecCannotWriteIsAnError) {
  fixture::ListReply reply;
  reply.add_catalogs()->set_tag("192.0.2.1");
  Header h;
  std::string body;
  Result<void> r =
      EncodeReply(With("Accept", {"application/x-www-form-urlencoded"}), reply, &h, &body);
  ASSERT_FALSE(r.has_value());
  // A failed encode must leave the header without a Content-Type, so that it does not announce a
  // body that was never written.
  EXPECT_EQ(h.Get("Content-Type"), "");
}

// A wrapped service error is found through its wrapper, and "outer" does not reach the client. A
// plain error becomes a 500 with its text as the message. gRPC codes turn into HTTP ones, 5 into
// 404 and 2 into 500, and the reason and metadata come from the ErrorInfo when there is one.
TEST(EncodeError, TheServiceErrorAClientSees) {
  struct Case {
    std::string name;
    Error err;
    int status;
    std::string json;
  };
  const Error codec = errors::ServiceError(400, "CODEC", "unregister Content-Type: ").ToError();
  const Case cases[] = {
      {"service error", codec, 400,
       R"({"code":400,"reason":"CODEC","message":"unregister Content-Type: ","metadata":{}})"},
      {"wrapped service error", Error::Wrap(codec, "outer"), 400,
       R"({"code":400,"reason":"CODEC","message":"unregister Content-Type: ","metadata":{}})"},
      {"plain error", Error("集群 abc 未找到"), 500,
       R"({"code":500,"reason":"","message":"集群 abc 未找到","metadata":{}})"},
      {"grpc status with info",
       errors::GrpcStatus(5, "gone", errors::ErrorInfo{"GONE", "", {{"k", "v"}}}).ToError(), 404,
       R"({"code":404,"reason":"GONE","message":"gone","metadata":{"k":"v"}})"},
      {"grpc status without info", errors::GrpcStatus(2, "x").ToError(), 500,
       R"({"code":500,"reason":"","message":"x","metadata":{}})"},
      {"unimplemented", errors::Unimplemented("GetCatalog"), 501,
       R"({"code":501,"reason":"","message":"method GetCatalog not implemented","metadata":{}})"},
  };
  for (const Case& c : cases) {
    Header h;
    std::string body;
    EXPECT_EQ(EncodeError(Header(), c.err, &h, &body), c.status) << c.name;
    EXPECT_EQ(body, c.json) << c.name;
    EXPECT_EQ(h.Get("Content-Type"), "application/json") << c.name;
  }
}

TEST(EncodeError, OtherCodecsAndARecordThatCannotBeEncoded) {
  const Error err =
      errors::GrpcStatus(3, "bad", errors::ErrorInfo{"R", "", {{"k", "v"}}}).ToError();
  Header h;
  std::string body;
  ASSERT_EQ(EncodeError(With("Accept", {"application/proto"}), err, &h, &body), 400);
  EXPECT_EQ(h.Get("Content-Type"), "application/proto");
  ::errors::Status record;
  // Parsing the record back checks its fields without relying on exact bytes. Its code is the HTTP
  // 400, not the gRPC 3 that the error started from.
  ASSERT_TRUE(record.ParseFromString(body));
  EXPECT_EQ(record.code(), 400);
  EXPECT_EQ(record.reason(), "R");
  EXPECT_EQ(record.metadata().at("k"), "v");

  // A form cannot hold the metadata map: 500 with no body and no content type.
  Header form_h;
  // Old content shows that the failure path clears the body; the status becomes 500 although the
  // error itself maps to 400.
  body = "stale";
  EXPECT_EQ(EncodeError(With("Accept", {"application/x-www-form-urlencoded"}), err, &form_h, &body),
            500);
  EXPECT_EQ(body, "");
  EXPECT_EQ(form_h.Get("Content-Type"), "");
}

}  // namespace
}  // namespace ravelin::transport::http
