// The well-known types of google/protobuf in their proto3 JSON forms, read and written.

#include <fmt/format.h>
#include <google/protobuf/any.pb.h>
#include <google/protobuf/duration.pb.h>
#include <google/protobuf/field_mask.pb.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/timestamp.pb.h>
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pkg/encoding/json/options.h"
#include "pkg/encoding/json/reader.h"
#include "pkg/encoding/json/writer.h"
#include "pkg/encoding/testing/checks.h"
#include "pkg/encoding/testing/messages.h"
#include "pkg/encoding/yaml/reader.h"
#include "pkg/encoding/yaml/writer.h"

namespace ravelin::encoding::json {
namespace {

using encoding::testing::CheckReadCases;
using encoding::testing::CheckRoundTrip;
using encoding::testing::ParseText;
using google::protobuf::Message;

class WellKnownTest : public ::testing::Test {
 protected:
  void SetUp() override { UseProtoNames(true); }
  void TearDown() override { UseProtoNames(false); }
};

std::string Written(const Message& m) {
  auto out = Marshal(m);
  return out ? *out : "error: " + out.error().Text();
}

// Each well-known type as a whole document, written from the text format and read back.
TEST_F(WellKnownTest, WritesEachTypeInItsForm) {
  struct Case {
    std::unique_ptr<Message> msg;
    std::string text;  // protobuf text format
    std::string want;
  };
  std::vector<Case> cases;
  auto add = [&](Message* m, std::string text, std::string want) {
    cases.push_back({std::unique_ptr<Message>(m), std::move(text), std::move(want)});
  };
  using namespace google::protobuf;
  add(new Int32Value, "value: -5", "-5");
  add(new UInt32Value, "value: 4294967295", "4294967295");
  add(new Int64Value, "value: -9223372036854775808", R"("-9223372036854775808")");
  add(new UInt64Value, "value: 18446744073709551615", R"("18446744073709551615")");
  add(new FloatValue, "value: 1.5", "1.5");
  add(new DoubleValue, "value: inf", R"("Infinity")");
  add(new BoolValue, "", "false");
  add(new StringValue, R"pb(value: "a\"b")pb", R"("a\"b")");
  add(new BytesValue, R"pb(value: "\x00\xff")pb", R"("AP8=")");
  add(new Timestamp, "", R"("1970-01-01T00:00:00Z")");
  add(new Timestamp, "seconds: 1709251199 nanos: 500000000", R"("2024-02-29T23:59:59.500Z")");
  add(new Timestamp, "seconds: -1 nanos: 1000", R"("1969-12-31T23:59:59.000001Z")");
  add(new Timestamp, "seconds: 0 nanos: 1", R"("1970-01-01T00:00:00.000000001Z")");
  add(new Timestamp, "seconds: -62135596800", R"("0001-01-01T00:00:00Z")");
  add(new Timestamp, "seconds: 253402300799 nanos: 999999999",
      R"("9999-12-31T23:59:59.999999999Z")");
  add(new Duration, "seconds: 315576000000 nanos: 999999999", R"("315576000000.999999999s")");
  add(new FieldMask, "", R"("")");
  add(new FieldMask, R"pb(paths: [ "display_name", "address.zip_code", "a" ])pb",
      R"("displayName,address.zipCode,a")");
  add(new Struct, "", "{}");
  add(new Struct,
      R"pb(fields {
             key: "b"
             value {
               list_value {
                 values { number_value: 1 }
                 values { null_value: NULL_VALUE }
               }
             }
           }
           fields {
             key: "a"
             value {
               struct_value {
                 fields {
                   key: "x"
                   value { bool_value: true }
                 }
               }
             }
           }
           fields {
             key: "c"
             value { string_value: "s" }
           })pb",
      R"({"a":{"x":true},"b":[1,null],"c":"s"})");
  add(new google::protobuf::Value, "null_value: NULL_VALUE", "null");
  add(new google::protobuf::Value, "number_value: -0.5", "-0.5");
  add(new ListValue, "", "[]");
  add(new ListValue, R"pb(values { string_value: "x" }
                          values { list_value {} })pb",
      R"(["x",[]])");
  add(new Any, "", "{}");
  add(new Any, R"pb([type.googleapis.com/ravelin.fixture.Item] { id: "x" weight: 2 })pb",
      R"({"@type":"type.googleapis.com/ravelin.fixture.Item","id":"x","weight":2,)"
      R"("stock_status":"STOCK_UNSPECIFIED"})");
  add(new Any, R"pb([type.googleapis.com/ravelin.fixture.Empty] {})pb",
      R"({"@type":"type.googleapis.com/ravelin.fixture.Empty"})");
  add(new Any, R"pb([type.googleapis.com/google.protobuf.Duration] { seconds: 2 })pb",
      R"({"@type":"type.googleapis.com/google.protobuf.Duration","value":"2s"})");
  add(new Any, R"pb([type.googleapis.com/google.protobuf.Value] {})pb",
      R"({"@type":"type.googleapis.com/google.protobuf.Value"})");
  add(new Any, R"pb([type.googleapis.com/google.protobuf.Value] { null_value: NULL_VALUE })pb",
      R"({"@type":"type.googleapis.com/google.protobuf.Value","value":null})");
  add(new Any,
      R"pb([type.googleapis.com/google.protobuf.Any] {
             [type.googleapis.com/google.protobuf.Int32Value] { value: 1 }
           })pb",
      R"({"@type":"type.googleapis.com/google.protobuf.Any","value":)"
      R"({"@type":"type.googleapis.com/google.protobuf.Int32Value","value":1}})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg->GetTypeName() + " " + c.text);
    ParseText(c.text, c.msg.get());
    EXPECT_EQ(Written(*c.msg), c.want);
    CheckRoundTrip(*c.msg, Marshal, Unmarshal);
  }
  // No reader makes a Value without a kind but as the content of an Any; it is written as null.
  EXPECT_EQ(Written(google::protobuf::Value()), "null");
}

TEST_F(WellKnownTest, WritesEveryFieldOfAMessageOfThem) {
  fixture::WellKnown m;
  ParseText(R"pb(i32 { value: 1 }
                 text {}
                 at { seconds: 1 }
                 details {}
                 value { bool_value: false }
                 i32_list { value: 2 }
                 i32_list {}
                 value_list { null_value: NULL_VALUE }
                 text_map {
                   key: "k"
                   value { value: "v" }
                 }
                 struct_map {
                   key: 3
                   value {}
                 }
                 none: NULL_VALUE)pb",
            &m);
  EXPECT_EQ(Written(m),
            R"({"i32":1,"i64":null,"u32":null,"u64":null,"f32":null,"f64":null,"flag":null,)"
            R"("text":"","data":null,"at":"1970-01-01T00:00:01Z","wait":null,"mask":null,)"
            R"("details":{},"value":false,"list":null,"nothing":null,"any":null,)"
            R"("i32_list":[2,0],"at_list":[],"value_list":[null],"any_list":[],)"
            R"("text_map":{"k":"v"},"value_map":{},"struct_map":{"3":{}},"none":null})");
  CheckRoundTrip(m, Marshal, Unmarshal);
  UseProtoNames(false);
  CheckRoundTrip(m, Marshal, Unmarshal);
}

TEST_F(WellKnownTest, WriterRefuses) {
  struct Case {
    std::unique_ptr<Message> msg;
    std::string text;
    std::string error;
  };
  std::vector<Case> cases;
  auto add = [&](Message* m, std::string text, std::string error) {
    cases.push_back({std::unique_ptr<Message>(m), std::move(text), std::move(error)});
  };
  using namespace google::protobuf;
  add(new Timestamp, "seconds: 253402300800",
      "invalid timestamp: 253402300800 seconds and 0 nanoseconds");
  add(new Timestamp, "seconds: -62135596801",
      "invalid timestamp: -62135596801 seconds and 0 nanoseconds");
  add(new Timestamp, "nanos: -1", "invalid timestamp: 0 seconds and -1 nanoseconds");
  add(new Timestamp, "nanos: 1000000000",
      "invalid timestamp: 0 seconds and 1000000000 nanoseconds");
  add(new FieldMask, R"pb(paths: "fooBar")pb", R"(invalid field mask path "fooBar")");
  add(new FieldMask, R"pb(paths: "foo_1")pb", R"(invalid field mask path "foo_1")");
  add(new FieldMask, R"pb(paths: "foo_")pb", R"(invalid field mask path "foo_")");
  add(new FieldMask, R"pb(paths: "a,b")pb", R"(invalid field mask path "a,b")");
  add(new FieldMask, R"pb(paths: [ "a", "" ])pb", R"(invalid field mask path "")");
  add(new google::protobuf::Value, "number_value: nan",
      "json: a google.protobuf.Value cannot hold nan");
  add(new google::protobuf::Value, "number_value: -inf",
      "json: a google.protobuf.Value cannot hold -inf");
  add(new Any, R"pb(type_url: "type.googleapis.com/no.Such" value: "")pb",
      R"(json: unknown type "type.googleapis.com/no.Such" in google.protobuf.Any)");
  add(new Any, R"pb(value: "\x08\x01")pb", R"(json: unknown type "" in google.protobuf.Any)");
  add(new Any, R"pb(type_url: "type.googleapis.com/ravelin.fixture.Item" value: "\xff")pb",
      "json: invalid ravelin.fixture.Item in google.protobuf.Any");
  add(new StringValue, R"pb(value: "\xff")pb",
      R"(json: field "value": json: invalid UTF-8 in string)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ParseText(c.text, c.msg.get());
    auto out = Marshal(*c.msg);
    ASSERT_FALSE(out.has_value()) << *out;
    EXPECT_EQ(out.error().Text(), c.error);
  }
}

// An Any holds bytes, so its nesting is not bounded by the parser that made it.
// An Any holding an Any … `depth` deep around an Int32Value, written as bytes from the
// outside in: packing level by level would copy the growing inside at every level.
google::protobuf::Any NestedAny(int depth) {
  const std::string outer_url = "type.googleapis.com/google.protobuf.Any";
  const std::string leaf_url = "type.googleapis.com/google.protobuf.Int32Value";
  auto varint_size = [](size_t n) {
    size_t bytes = 1;
    for (; n >= 0x80; n >>= 7) ++bytes;
    return bytes;
  };
  auto put_varint = [](std::string* out, size_t n) {
    for (; n >= 0x80; n >>= 7) out->push_back(static_cast<char>(n | 0x80));
    out->push_back(static_cast<char>(n));
  };
  // sizes[k]: the bytes of the Any k levels out from the innermost one.
  std::vector<size_t> sizes(depth);
  sizes[0] = 1 + varint_size(leaf_url.size()) + leaf_url.size();
  const size_t header = 1 + varint_size(outer_url.size()) + outer_url.size() + 1;
  for (int k = 1; k < depth; ++k) {
    sizes[k] = header + varint_size(sizes[k - 1]) + sizes[k - 1];
  }
  std::string bytes;
  bytes.reserve(sizes[depth - 1]);
  for (int k = depth - 1; k > 0; --k) {
    bytes.push_back('\x0a');  // type_url
    put_varint(&bytes, outer_url.size());
    bytes += outer_url;
    bytes.push_back('\x12');  // value
    put_varint(&bytes, sizes[k - 1]);
  }
  bytes.push_back('\x0a');
  put_varint(&bytes, leaf_url.size());
  bytes += leaf_url;
  google::protobuf::Any any;
  EXPECT_TRUE(any.ParseFromString(bytes));
  return any;
}

TEST_F(WellKnownTest, WriterRefusesAnysNestedBeyondTheLimit) {
  auto nest = [](int depth) {
    google::protobuf::Any any;
    google::protobuf::Int32Value leaf;
    any.PackFrom(leaf);
    for (int i = 1; i < depth; ++i) {
      google::protobuf::Any outer;
      outer.PackFrom(any);
      any = outer;
    }
    return any;
  };
  // The fast builder makes what packing makes.
  EXPECT_EQ(NestedAny(3).SerializeAsString(), nest(3).SerializeAsString());
  auto deep = Marshal(NestedAny(100'000));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().Text(), "json: messages nested deeper than 100");
  // The innermost Any and the wrapper it holds are the 100th and 101st messages.
  EXPECT_FALSE(Marshal(nest(100)).has_value());
  auto text = Marshal(nest(99));
  ASSERT_TRUE(text.has_value()) << text.error().Text();
  google::protobuf::Any back;
  EXPECT_TRUE(Unmarshal(*text, &back).has_value());
}

using WellKnownReadTest = WellKnownTest;

TEST_F(WellKnownReadTest, Wrappers) {
  CheckReadCases(
      fixture::WellKnown::default_instance(),
      {
          {"each type",
           R"({"i32":-1,"i64":"-2","u32":3,"u64":"4","f32":1.5,"f64":"-Infinity","flag":true,)"
           R"("text":"t","data":"AP8"})",
           R"pb(i32 { value: -1 }
                i64 { value: -2 }
                u32 { value: 3 }
                u64 { value: 4 }
                f32 { value: 1.5 }
                f64 { value: -inf }
                flag { value: true }
                text { value: "t" }
                data { value: "\x00\xff" })pb",
           ""},
          {"zero values are present", R"({"i32":0,"flag":false,"text":""})",
           "i32 {} flag {} text {}", ""},
          {"null is absent", R"({"i32":null,"text":null})", "", ""},
          {"lists and maps", R"({"i32_list":[1,"2"],"textMap":{"k":"v"}})",
           R"pb(i32_list { value: 1 }
                i32_list { value: 2 }
                text_map {
                  key: "k"
                  value { value: "v" }
                })pb",
           ""},
          {"null in a list", R"({"i32_list":[null]})", "",
           R"(json: line 1 column 14: null in list field "i32_list")"},
          {"object", R"({"i32":{"value":1}})", "",
           R"(json: line 1 column 8: invalid value for google.protobuf.Int32Value field "i32": {)"},
          {"beyond range", R"({"i32":2147483648})", "",
           R"(json: line 1 column 8: invalid value for google.protobuf.Int32Value field "i32": )"
           R"(2147483648)"},
          {"string for bool", R"({"flag":"true"})", "",
           R"(json: line 1 column 9: invalid value for google.protobuf.BoolValue field "flag": )"
           R"("true")"},
          {"number for string", R"({"text":1})", "",
           R"(json: line 1 column 9: invalid value for google.protobuf.StringValue field "text": 1)"},
          {"bad base64", R"({"data":"@"})", "",
           R"(json: line 1 column 9: invalid value for google.protobuf.BytesValue field "data": "@")"},
          {"in a list", R"({"i32_list":[1,true]})", "",
           R"(json: line 1 column 16: invalid value for list of google.protobuf.Int32Value )"
           R"(field "i32_list": true)"},
      },
      Unmarshal);
}

TEST_F(WellKnownReadTest, Timestamps) {
  auto at = [](const std::string& text) { return R"({"at":")" + text + R"("})"; };
  auto refused = [](const std::string& text) {
    return R"(json: line 1 column 7: invalid value for field "at": invalid timestamp ")" + text +
           "\"";
  };
  std::vector<encoding::testing::ReadCase<>> cases = {
      {"epoch", at("1970-01-01T00:00:00Z"), "at {}", ""},
      {"fraction", at("1970-01-01T00:00:00.5Z"), "at { nanos: 500000000 }", ""},
      {"nine digits", at("1970-01-01T00:00:00.000000001Z"), "at { nanos: 1 }", ""},
      {"offset east", at("1970-01-01T08:00:01+08:00"), "at { seconds: 1 }", ""},
      {"offset west", at("1969-12-31T23:59:59-00:01"), "at { seconds: 59 }", ""},
      {"leap day", at("2000-02-29T00:00:00Z"), "at { seconds: 951782400 }", ""},
      {"minimum", at("0001-01-01T00:00:00Z"), "at { seconds: -62135596800 }", ""},
      {"maximum", at("9999-12-31T23:59:59.999999999Z"),
       "at { seconds: 253402300799 nanos: 999999999 }", ""},
      {"maximum by an offset", at("9999-12-31T23:59:59-00:00"), "at { seconds: 253402300799 }", ""},
      {"in a list", R"({"at_list":["1970-01-01T00:00:02Z"]})", "at_list { seconds: 2 }", ""},
      {"null is absent", R"({"at":null})", "", ""},
      {"oneof", R"({"when":"1970-01-01T00:00:00Z","name":"x"})", "",
       R"(json: line 1 column 39: duplicate field "name" in oneof "choice" (after "when"))"},
      {"number", R"({"at":0})", "",
       R"(json: line 1 column 7: invalid value for google.protobuf.Timestamp field "at": 0)"},
  };
  for (const char* bad : {"1970-01-01T00:00:00",
                          "1970-01-01 00:00:00Z",
                          "1970-01-01t00:00:00Z",
                          "1970-01-01T00:00:00z",
                          "1970-01-01T00:00:00.Z",
                          "1970-01-01T00:00:00.0000000001Z",
                          "1970-1-01T00:00:00Z",
                          "1970-13-01T00:00:00Z",
                          "1970-00-01T00:00:00Z",
                          "1970-02-29T00:00:00Z",
                          "1900-02-29T00:00:00Z",
                          "1970-04-31T00:00:00Z",
                          "1970-01-01T24:00:00Z",
                          "1970-01-01T00:60:00Z",
                          "1970-01-01T23:59:60Z",
                          "1970-01-01T00:00:00+24:00",
                          "1970-01-01T00:00:00+0800",
                          "0000-12-31T23:59:59Z",
                          "10000-01-01T00:00:00Z",
                          "0001-01-01T00:00:00+00:01",
                          "9999-12-31T23:59:59-00:01",
                          "1970-01-01T00:00:00Z ",
                          ""}) {
    cases.push_back({std::string("refused: ") + bad, at(bad), "", refused(bad)});
  }
  CheckReadCases(fixture::WellKnown::default_instance(), cases, Unmarshal);
}

TEST_F(WellKnownReadTest, FieldMasks) {
  CheckReadCases(
      fixture::WellKnown::default_instance(),
      {
          {"paths", R"({"mask":"displayName,address.zipCode,a"})",
           R"pb(mask { paths: [ "display_name", "address.zip_code", "a" ] })pb", ""},
          {"empty", R"({"mask":""})", "mask {}", ""},
          {"an uppercase first letter", R"({"mask":"Foo"})", R"pb(mask { paths: "_foo" })pb", ""},
          {"snake case", R"({"mask":"display_name"})", "",
           R"(json: line 1 column 9: invalid value for field "mask": invalid field mask path )"
           R"("display_name")"},
          {"empty path", R"({"mask":"a,,b"})", "",
           R"(json: line 1 column 9: invalid value for field "mask": invalid field mask path "")"},
          {"trailing comma", R"({"mask":"a,"})", "",
           R"(json: line 1 column 9: invalid value for field "mask": invalid field mask path "")"},
          {"list of paths", R"({"mask":["a"]})", "",
           R"(json: line 1 column 9: invalid value for google.protobuf.FieldMask field "mask": [)"},
      },
      Unmarshal);
}

TEST_F(WellKnownReadTest, StructValueAndListValue) {
  CheckReadCases(
      fixture::WellKnown::default_instance(),
      {
          {"struct",
           R"({"details":{"n":1.5,"s":"x","b":false,"z":null,"l":[1,"a",[],{}],"o":{"p":{}}}})",
           R"pb(details {
                  fields {
                    key: "n"
                    value { number_value: 1.5 }
                  }
                  fields {
                    key: "s"
                    value { string_value: "x" }
                  }
                  fields {
                    key: "b"
                    value { bool_value: false }
                  }
                  fields {
                    key: "z"
                    value { null_value: NULL_VALUE }
                  }
                  fields {
                    key: "l"
                    value {
                      list_value {
                        values { number_value: 1 }
                        values { string_value: "a" }
                        values { list_value {} }
                        values { struct_value {} }
                      }
                    }
                  }
                  fields {
                    key: "o"
                    value {
                      struct_value {
                        fields {
                          key: "p"
                          value { struct_value {} }
                        }
                      }
                    }
                  }
                })pb",
           ""},
          {"keys that name fields are only keys", R"({"details":{"fields":{}}})",
           R"pb(details {
                  fields {
                    key: "fields"
                    value { struct_value {} }
                  }
                })pb",
           ""},
          {"value of each kind",
           R"({"value":"s","value_list":[null,1,true,{"a":[]},[null]],"valueMap":{"k":null}})",
           R"pb(value { string_value: "s" }
                value_list { null_value: NULL_VALUE }
                value_list { number_value: 1 }
                value_list { bool_value: true }
                value_list {
                  struct_value {
                    fields {
                      key: "a"
                      value { list_value {} }
                    }
                  }
                }
                value_list { list_value { values { null_value: NULL_VALUE } } }
                value_map {
                  key: "k"
                  value { null_value: NULL_VALUE }
                })pb",
           ""},
          {"a null value field is absent", R"({"value":null,"anything":null,"name":"n"})",
           R"pb(name: "n")pb", ""},
          {"list value", R"({"list":[{"a":1}]})",
           R"pb(list {
                  values {
                    struct_value {
                      fields {
                        key: "a"
                        value { number_value: 1 }
                      }
                    }
                  }
                })pb",
           ""},
          {"struct map", R"({"structMap":{"7":{"a":"b"}}})",
           R"pb(struct_map {
                  key: 7
                  value {
                    fields {
                      key: "a"
                      value { string_value: "b" }
                    }
                  }
                })pb",
           ""},
          {"null value enum", R"({"nothing":null,"none":null})", "none: NULL_VALUE", ""},
          {"duplicate key", R"({"details":{"a":1,"a":2}})", "",
           R"(json: line 1 column 19: duplicate key "a" in map field "fields")"},
          {"struct from an array", R"({"details":[]})", "",
           R"(json: line 1 column 12: invalid value for google.protobuf.Struct field "details": [)"},
          {"list value from an object", R"({"list":{}})", "",
           R"(json: line 1 column 9: invalid value for google.protobuf.ListValue field "list": {)"},
          {"number beyond a double", R"({"details":{"a":[1e400]}})", "",
           R"(json: line 1 column 18: invalid value for google.protobuf.Value: 1e400)"},
          {"value field beyond a double", R"({"value":-1e400})", "",
           R"(json: line 1 column 10: invalid value for google.protobuf.Value field "value": )"
           R"(-1e400)"},
          {"oneof", R"({"anything":{},"name":""})", "",
           R"(json: line 1 column 23: duplicate field "name" in oneof "choice" (after "anything"))"},
      },
      Unmarshal);
}

TEST_F(WellKnownReadTest, Any) {
  const std::string item = R"("@type":"type.googleapis.com/ravelin.fixture.Item")";
  CheckReadCases(
      fixture::WellKnown::default_instance(),
      {
          {"type first", R"({"any":{)" + item + R"(,"id":"x","weight":2}})",
           R"pb(any {
                  [type.googleapis.com/ravelin.fixture.Item] { id: "x" weight: 2 }
                })pb",
           ""},
          {"type last", R"({"any":{"id":"x","stock_status":"IN","weight":2,)" + item + "}}",
           R"pb(any {
                  [type.googleapis.com/ravelin.fixture.Item] { id: "x" weight: 2 stock_status: IN }
                })pb",
           ""},
          {"type between, unknown keys skipped",
           R"({"any":{"x":{"@type":1,"y":[{}]},)" + item + R"(,"id":"x"}})",
           R"pb(any {
                  [type.googleapis.com/ravelin.fixture.Item] { id: "x" }
                })pb",
           ""},
          {"any other prefix", R"({"any":{"@type":"example.com/x/ravelin.fixture.Empty"}})",
           R"pb(any { type_url: "example.com/x/ravelin.fixture.Empty" })pb", ""},
          {"empty", R"({"any":{}})", "any {}", ""},
          {"well-known type",
           R"({"any":{"value":"1.5s","@type":"type.googleapis.com/google.protobuf.Duration"}})",
           R"pb(any {
                  [type.googleapis.com/google.protobuf.Duration] { seconds: 1 nanos: 500000000 }
                })pb",
           ""},
          {"struct in any in a list",
           R"({"any_list":[{"@type":"type.googleapis.com/google.protobuf.Struct",)"
           R"("value":{"a":[true]},"other":[1]}]})",
           R"pb(any_list {
                  [type.googleapis.com/google.protobuf.Struct] {
                    fields {
                      key: "a"
                      value { list_value { values { bool_value: true } } }
                    }
                  }
                })pb",
           ""},
          {"any in any",
           R"({"any":{"@type":"type.googleapis.com/google.protobuf.Any","value":)"
           R"({"id":"y",)" +
               item + "}}}",
           R"pb(any {
                  [type.googleapis.com/google.protobuf.Any] {
                    [type.googleapis.com/ravelin.fixture.Item] { id: "y" }
                  }
                })pb",
           ""},
          {"null is absent", R"({"any":null})", "", ""},
          {"unknown type", R"({"any":{"@type":"type.googleapis.com/no.Such"}})", "",
           R"(json: line 1 column 17: invalid value for field "any": unknown type )"
           R"("type.googleapis.com/no.Such")"},
          {"no slash", R"({"any":{"@type":"ravelin.fixture.Item"}})", "",
           R"(json: line 1 column 17: invalid value for field "any": unknown type )"
           R"("ravelin.fixture.Item")"},
          {"type not a string", R"({"any":{"@type":{}}})", "",
           R"(json: line 1 column 17: invalid value for string field "@type": {)"},
          {"no type", R"({"any":{"id":"x"}})", "",
           R"(json: line 1 column 9: missing "@type" in field "any")"},
          {"type twice", R"({"any":{)" + item + "," + item + "}}", "",
           R"(json: line 1 column 60: duplicate field "@type")"},
          {"type twice in a well-known type's any",
           R"({"any":{"@type":"type.googleapis.com/google.protobuf.Int32Value","@type":""}})", "",
           R"(json: line 1 column 66: duplicate field "@type")"},
          {"value twice",
           R"({"any":{"@type":"type.googleapis.com/google.protobuf.Int32Value","value":1,"value":2}})",
           "", R"(json: line 1 column 76: duplicate field "value")"},
          {"a field refused before the type is known", R"({"any":{"weight":-1,)" + item + "}}", "",
           R"(json: line 1 column 18: invalid value for uint32 field "weight": -1)"},
          {"a wrong value for a well-known type",
           R"({"any":{"@type":"type.googleapis.com/google.protobuf.Timestamp","value":1}})", "",
           R"(json: line 1 column 73: invalid value for google.protobuf.Timestamp: 1)"},
          {"not an object", R"({"any":"x"})", "",
           R"(json: line 1 column 8: invalid value for google.protobuf.Any field "any": "x")"},
      },
      Unmarshal);
}

std::string Nested(size_t depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// A JSON object in a Struct is two messages (its Value and its Struct), an Any and its
// content two: the limit is the codec's one for messages.
TEST_F(WellKnownReadTest, NestingStopsAtTheMessageLimit) {
  struct Case {
    std::string name;
    std::string json;
    std::string error;  // empty: accepted
  };
  const std::string any = R"({"@type":"type.googleapis.com/google.protobuf.Any","value":)";
  const std::vector<Case> cases = {
      {"struct 100,000 deep", R"({"details":)" + Nested(100'000, R"({"a":)", "1", "}") + "}",
       "json: line 1 column 262: messages nested deeper than 100"},
      {"lists 100,000 deep", R"({"list":)" + Nested(100'000, "[", "1", "]") + "}",
       "json: line 1 column 59: messages nested deeper than 100"},
      {"struct at the limit", R"({"details":)" + Nested(49, R"({"a":)", "[]", "}") + "}", ""},
      {"a scalar one beyond", R"({"details":)" + Nested(50, R"({"a":)", "1", "}") + "}",
       "json: line 1 column 262: messages nested deeper than 100"},
      {"any at the limit",
       R"({"any":)" +
           Nested(97, any, R"({"@type":"type.googleapis.com/google.protobuf.Empty"})", "}") + "}",
       ""},
      {"anys typed last at the limit",
       R"({"any":)" +
           Nested(97, R"({"value":)", R"({"@type":"type.googleapis.com/google.protobuf.Empty"})",
                  R"(,"@type":"type.googleapis.com/google.protobuf.Any"})") +
           "}",
       ""},
      {"a megabyte before the type",
       R"({"any":{"x":[)" + Nested(500'000, "[", "", "]") +
           R"(],"@type":"type.googleapis.com/google.protobuf.Empty"}})",
       ""},
      {"any 100,000 deep",
       R"({"any":)" +
           Nested(100'000, any, R"({"@type":"type.googleapis.com/google.protobuf.Empty"})", "}") +
           "}",
       fmt::format("json: line 1 column {}: messages nested deeper than 100", 8 + 99 * any.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::WellKnown m;
    auto r = Unmarshal(c.json, &m);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      CheckRoundTrip(m, Marshal, Unmarshal);
      CheckRoundTrip(m, yaml::Marshal, yaml::Unmarshal);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }
}

TEST_F(WellKnownReadTest, LargeValues) {
  std::string list = R"({"list":[)";
  for (int i = 0; i < 1'000'000; ++i) list += i > 0 ? ",1" : "1";
  list += "]}";
  fixture::WellKnown m;
  ASSERT_TRUE(Unmarshal(list, &m).has_value());
  EXPECT_EQ(m.list().values_size(), 1'000'000);

  const std::string big(1 << 20, 'x');
  m.Clear();
  ASSERT_TRUE(Unmarshal(R"({"text":")" + big + R"("})", &m).has_value());
  EXPECT_EQ(m.text().value(), big);
  EXPECT_EQ(Written(m).size(), Written(fixture::WellKnown()).size() - 4 + big.size() + 2);
}

// The root of a document may be a well-known type, as a gRPC request or an Any's content is.
TEST_F(WellKnownReadTest, RootsOfEachType) {
  google::protobuf::Timestamp ts;
  ASSERT_TRUE(Unmarshal(R"("1970-01-01T00:00:01Z")", &ts).has_value());
  EXPECT_EQ(ts.seconds(), 1);
  google::protobuf::Value v;
  ASSERT_TRUE(Unmarshal("null", &v).has_value());
  EXPECT_TRUE(v.has_null_value());
  google::protobuf::Struct s;
  auto r = Unmarshal("[]", &s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "json: line 1 column 1: invalid value for google.protobuf.Struct: [");
  google::protobuf::Int64Value i;
  ASSERT_TRUE(Unmarshal(R"("-3")", &i).has_value());
  EXPECT_EQ(i.value(), -3);
}

// The YAML codec reads through the same binder, so it writes the same forms.
TEST_F(WellKnownTest, YamlRoundTrips) {
  fixture::WellKnown m;
  ParseText(R"pb(i64 { value: 5 }
                 f64 { value: inf }
                 data { value: "\x01" }
                 at { seconds: 1 nanos: 5 }
                 mask { paths: "a_b" }
                 details {
                   fields {
                     key: "1"
                     value { string_value: "1" }
                   }
                 }
                 value {
                   list_value {
                     values { null_value: NULL_VALUE }
                     values { number_value: 1e300 }
                   }
                 }
                 any {
                   [type.googleapis.com/ravelin.fixture.Item] { id: "i" }
                 }
                 any_list {
                   [type.googleapis.com/google.protobuf.FieldMask] { paths: "x" }
                 }
                 value_map {
                   key: "k"
                   value { bool_value: true }
                 }
                 anything { struct_value {} })pb",
            &m);
  CheckRoundTrip(m, yaml::Marshal, yaml::Unmarshal);

  fixture::WellKnown late;
  ASSERT_TRUE(
      yaml::Unmarshal("any:\n  id: x\n  '@type': type.googleapis.com/ravelin.fixture.Item\n", &late)
          .has_value());
  fixture::Item item;
  ASSERT_TRUE(late.any().UnpackTo(&item));
  EXPECT_EQ(item.id(), "x");
}

}  // namespace
}  // namespace ravelin::encoding::json
