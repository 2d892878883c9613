/*
 * Checks the JSON writer, the message reader and the tree reader against exact texts. Writer tests
 * build a message from protobuf text format and compare the whole output. Reader tests hand
 * CheckReadCases a message to start from and rows of a name, a document, the expected message in
 * text format and, for a refusal, the exact error with its line and column. Tree tests compare
 * Value objects, in which numbers keep their spelling. The last group feeds very deep and very
 * large documents to both readers. Field naming in the writer is process-wide state, which the
 * fixture sets before and resets after each of its tests.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors/errors.pb.h"
#include "pkg/encoding/json/options.h"
#include "pkg/encoding/json/reader.h"
#include "pkg/encoding/json/writer.h"
#include "pkg/encoding/testing/checks.h"
#include "pkg/encoding/testing/messages.h"
#include "pkg/encoding/testing/tree.h"

namespace ravelin::encoding::json {
namespace {

using encoding::testing::CheckReadCases;
using encoding::testing::CheckRoundTrip;
using encoding::testing::NewScalars;
using encoding::testing::ParseText;
using encoding::testing::RoundTripMessages;

// The writer's field names are process-wide; each test states the mode it needs.
class JsonTest : public ::testing::Test {
 protected:
  // Proto names are on for each test of the fixture, so expected texts say next_page_token.
  // TearDown goes back to JSON names, which keeps the setting from leaking into tests that run
  // later in the same process.
  void SetUp() override { UseProtoNames(true); }
  void TearDown() override { UseProtoNames(false); }
};

// Records a failure with the error text but does not stop the test: the ASSERT macros return
// without a value and cannot be used in a function that returns a string. value_or keeps the
// missing result from being read.
std::string MustMarshal(const google::protobuf::Message& m) {
  auto out = Marshal(m);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().Text());
  return out.value_or("");
}

TEST_F(JsonTest, WritesEveryFieldInDeclarationOrder) {
  struct Case {
    std::string name;
    std::unique_ptr<google::protobuf::Message> msg;
    std::string text;  // protobuf text format
    std::string want;
  };
  std::vector<Case> cases;
  // Takes ownership of m. The cases are pushed one by one because a unique_ptr cannot be copied
  // out of an initializer list.
  auto add = [&](std::string name, google::protobuf::Message* m, std::string text,
                 std::string want) {
    cases.push_back({std::move(name), std::unique_ptr<google::protobuf::Message>(m),
                     std::move(text), std::move(want)});
  };
  // Fields left out of the input, such as peer_tag and config_path, still appear with their empty
  // values, in the order of the declaration and not of the input.
  add("catalog example", new fixture::Catalog,
      R"pb(tag: "192.0.2.10"
           priority: "master"
           node_id: "192.0.2.2"
           sections {
             port: 80
             category: BOOK
             algorithm: "rr"
             listed_items { id: "198.51.100.11" weight: 1 stock_status: IN }
           })pb",
      R"({"tag":"192.0.2.10","peer_tag":"","priority":"master","node_id":"192.0.2.2",)"
      R"("peer_id":"","sections":[{"port":80,"category":"BOOK","algorithm":"rr",)"
      R"("listed_items":[{"id":"198.51.100.11","weight":1,"stock_status":"IN"}]}],)"
      R"("config_path":""})");
  add("empty message", new fixture::Empty, "", "{}");
  add("empty list reply", new fixture::ListReply, "", R"({"catalogs":[],"next_page_token":""})");
  // An unset message field is written as null, whereas unset lists, maps and strings are written
  // as [], {} and "". A reader of the output can thus tell an absent message from an empty one.
  add("absent catalog is null", new fixture::Envelope, "", R"({"catalog":null})");
  add("zero values and enum zero names", new fixture::Section, "listed_items {}",
      R"({"port":0,"category":"CATEGORY_UNSPECIFIED","algorithm":"",)"
      R"("listed_items":[{"id":"","weight":0,"stock_status":"STOCK_UNSPECIFIED"}]})");
  // No name belongs to 9, so the number itself is written. The reader takes such a number back,
  // which keeps the value through a round trip.
  add("unnamed enum number is bare", new fixture::Item, "stock_status: 9",
      R"({"id":"","weight":0,"stock_status":9})");
  // 4294967295 is 2^32 - 1, the largest uint32. 32-bit integers are written bare; the 64-bit ones
  // in WritesScalarTypes are quoted.
  add("uint32 maximum", new fixture::Item, "weight: 4294967295",
      R"({"id":"","weight":4294967295,"stock_status":"STOCK_UNSPECIFIED"})");
  add("service error with empty metadata", new errors::Status,
      R"pb(code: 400 reason: "CODEC" message: "unregister Content-Type: ")pb",
      R"({"code":400,"reason":"CODEC","message":"unregister Content-Type: ","metadata":{}})");
  // The entries are given as b, a and expected as a, b. Protobuf maps have no fixed iteration
  // order, so the writer has to sort for its output to be stable.
  add("map in key order", new errors::Status, R"pb(code: 500
                                                   metadata { key: "b" value: "2" }
                                                   metadata { key: "a" value: "1" })pb",
      R"({"code":500,"reason":"","message":"","metadata":{"a":"1","b":"2"}})");
  add("enum map", new fixture::Inventory, R"pb(status: IN
                                               components { key: "Data" value: OUT })pb",
      R"({"status":"IN","components":{"Data":"OUT"}})");
  add("only quote, backslash and controls escaped", new fixture::Item,
      R"pb(id: "a\"b\\c\n\t\001\x7f</>&é集群")pb",
      "{\"id\":\"a\\\"b\\\\c\\n\\t\\u0001\x7f</>&é集群\",\"weight\":0,"
      "\"stock_status\":\"STOCK_UNSPECIFIED\"}");
  add("durations", new fixture::Settings,
      R"pb(remote {
             push { timeout { seconds: 1 nanos: 500000000 } }
             pull { timeout { seconds: 2 } }
           })pb",
      R"({"remote":{"push":{"network":"","addr":"","timeout":"1.500s","enable":false},)"
      R"("pull":{"network":"","addr":"","timeout":"2s"}}})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParseText(c.text, c.msg.get());
    EXPECT_EQ(MustMarshal(*c.msg), c.want);
  }
}

TEST_F(JsonTest, WritesJsonNamesUnlessSwitched) {
  // Overrides what SetUp chose. The same empty reply gives next_page_token in the test above and
  // nextPageToken here.
  UseProtoNames(false);
  fixture::ListReply reply;
  EXPECT_EQ(MustMarshal(reply), R"({"catalogs":[],"nextPageToken":""})");
}

TEST_F(JsonTest, WritesScalarTypes) {
  // -9007199254740993 is -(2^53 + 1), which no double holds, so 64-bit integers are written as
  // strings to survive parsers that read numbers as doubles. The bytes 00 ff 68 69 become AP9oaQ==
  // in padded base64. Integer map keys are quoted, as JSON names must be, and -2 comes before 10.
  auto m = NewScalars();
  ParseText(R"pb(i32: -5
                 i64: -9007199254740993
                 u64: 18446744073709551615
                 f64: 0.1
                 f32: 1.5
                 flag: true
                 data: "\x00\xffhi"
                 s32: -7
                 int_list: [ 1, 2 ]
                 by_id { key: 10 value: "x" }
                 by_id { key: -2 value: "y" })pb",
            m.get());
  EXPECT_EQ(MustMarshal(*m),
            R"({"i32":-5,"i64":"-9007199254740993","u64":"18446744073709551615","f64":0.1,)"
            R"("f32":1.5,"flag":true,"data":"AP9oaQ==","s32":-7,"int_list":[1,2],)"
            R"("by_id":{"-2":"y","10":"x"},"text_list":[],"children":{}})");
}

TEST_F(JsonTest, WritesDurationsInShortestFractionForm) {
  struct Case {
    int64_t seconds;
    int32_t nanos;
    std::string want;
  };
  // The fraction has 0, 3, 6 or 9 digits, the fewest that hold the nanos: 500000000 gives .500,
  // 1000 gives .000001 and 1 gives .000000001. With zero seconds the sign comes from the nanos
  // alone, as in -0.001s. The last three rows sit on the limits of a Duration, where a full
  // fraction is still allowed beside the largest seconds.
  for (const Case& c :
       {Case{0, 0, "0s"}, Case{90, 0, "90s"}, Case{0, 500000000, "0.500s"},
        Case{1, 1000, "1.000001s"}, Case{0, 1, "0.000000001s"}, Case{-1, -500000000, "-1.500s"},
        Case{0, -1000000, "-0.001s"}, Case{315576000000, 0, "315576000000s"},
        Case{315576000000, 999999999, "315576000000.999999999s"},
        Case{-315576000000, -999999999, "-315576000000.999999999s"}}) {
    fixture::Remote::Pull g;
    g.mutable_timeout()->set_seconds(c.seconds);
    g.mutable_timeout()->set_nanos(c.nanos);
    EXPECT_EQ(MustMarshal(g), R"({"network":"","addr":"","timeout":")" + c.want + "\"}");
  }
}

TEST_F(JsonTest, WriterRefuses) {
  fixture::Item bad_text;
  // The bytes ff and fe occur in no valid UTF-8 text, so the string cannot be written as JSON.
  bad_text.set_id(std::string("\xff\xfe"));
  EXPECT_FALSE(Marshal(bad_text).has_value());
  fixture::Remote::Pull bad_duration;
  bad_duration.mutable_timeout()->set_seconds(1);
  // Seconds and nanos of opposite sign are no valid Duration, though each is within its own range.
  bad_duration.mutable_timeout()->set_nanos(-1);
  EXPECT_FALSE(Marshal(bad_duration).has_value());
  bad_duration.mutable_timeout()->set_seconds(315576000001);
  // Nanos go back to zero so that the seconds, one beyond the limit of 315576000000, are the only
  // cause of the second refusal.
  bad_duration.mutable_timeout()->set_nanos(0);
  EXPECT_FALSE(Marshal(bad_duration).has_value());
}

using JsonReadTest = JsonTest;

// The suite name is an alias of JsonTest, so the same SetUp and TearDown run. The naming mode does
// not matter to these rows, since the reader accepts both spellings of a field whatever the writer
// is set to.
TEST_F(JsonReadTest, CatalogFields) {
  // Duplicates are found by field and not by spelling, so peer_tag followed by peerTag is refused
  // under the name written second. Columns start at 1 and point at the first character of the
  // token: in the "both names" row the second name opens at column 27. A null field is left unset,
  // but a null list element is an error, since a repeated field has no place for it. Unknown keys
  // are skipped with whatever they hold, and PEER_TAG counts as unknown.
  CheckReadCases(
      fixture::Catalog::default_instance(),
      {
          {"proto name", R"({"peer_tag":"192.0.2.20"})", R"pb(peer_tag: "192.0.2.20")pb", ""},
          {"json name", R"({"peerTag":"192.0.2.20"})", R"pb(peer_tag: "192.0.2.20")pb", ""},
          {"both names", R"({"peer_tag":"192.0.2.20", "peerTag":"192.0.2.21"})", "",
           R"(json: line 1 column 27: duplicate field "peerTag")"},
          {"same name twice", "{\"tag\":\"a\",\n  \"tag\":\"b\"}", "",
           R"(json: line 2 column 3: duplicate field "tag")"},
          {"names are case-sensitive", R"({"PEER_TAG":"x","peertag":"y"})", "", ""},
          {"null leaves absent and empty",
           R"({"sections":null,"tag":null,"sections_x":[1,{"a":[null]}]})", "", ""},
          {"unknown keys with any value",
           R"({"comment":{"a":[1,{"b":null}],"c":"x"},"x":[[],{}],"y":true,"z":-1.5e9,)"
           R"("tag":"192.0.2.10","w":null})",
           R"pb(tag: "192.0.2.10")pb", ""},
          {"string from number", R"({"tag":5})", "",
           R"(json: line 1 column 8: invalid value for string field "tag": 5)"},
          {"string from bool", R"({"tag":true})", "",
           R"(json: line 1 column 8: invalid value for string field "tag": true)"},
          {"list from object", R"({"sections":{}})", "",
           R"(json: line 1 column 13: invalid value for list of ravelin.fixture.Section )"
           R"(field "sections": {)"},
          {"null in a list", R"({"sections":[null]})", "",
           R"(json: line 1 column 14: null in list field "sections")"},
          {"top level is not an object", R"([{"tag":"x"}])", "",
           R"(json: line 1 column 1: expected an object for ravelin.fixture.Catalog, found [)"},
          {"nested lists",
           R"({"sections":[{"port":80,"listed_items":[{"id":"a"},{"id":"b","weight":2}]},)"
           R"({"port":443}]})",
           R"pb(sections {
                  port: 80
                  listed_items { id: "a" }
                  listed_items { id: "b" weight: 2 }
                }
                sections { port: 443 })pb",
           ""},
      },
      Unmarshal);
}

TEST_F(JsonReadTest, CreateRequestBody) {
  // A null catalog stays absent while {} makes it present, which the expected text "catalog {}"
  // tells apart. Null still uses up the name: the second "catalog" is refused at column 17
  // although the first one stored nothing.
  CheckReadCases(
      fixture::Envelope::default_instance(),
      {
          {"documented example",
           R"({"catalog":{"tag":"192.0.2.10","priority":"backup","node_id":"192.0.2.2",)"
           R"("sections":[{"port":443,"category":"BOOK","algorithm":"wrr","listed_items":[)"
           R"({"id":"198.51.100.11","weight":3,"stock_status":"ORDERED"},)"
           R"({"id":"198.51.100.12","weight":3,"stock_status":"ORDERED"}]}]}})",
           R"pb(catalog {
                  tag: "192.0.2.10"
                  priority: "backup"
                  node_id: "192.0.2.2"
                  sections {
                    port: 443
                    category: BOOK
                    algorithm: "wrr"
                    listed_items { id: "198.51.100.11" weight: 3 stock_status: ORDERED }
                    listed_items { id: "198.51.100.12" weight: 3 stock_status: ORDERED }
                  }
                })pb",
           ""},
          {"null catalog", R"({"catalog":null})", "", ""},
          {"empty catalog is present", R"({"catalog":{}})", "catalog {}", ""},
          {"catalog given twice", R"({"catalog":null,"catalog":{}})", "",
           R"(json: line 1 column 17: duplicate field "catalog")"},
      },
      Unmarshal);
}

// Lenient and strict cases stand side by side, so a change to number parsing shows here which
// spellings it lets in or shuts out.
TEST_F(JsonReadTest, EnumsAndNumbers) {
  // An unknown enum name is dropped without an error, but an unknown number is kept if it fits 32
  // bits; 2147483648 is 2^31 and does not. An integer is judged by its value and not its spelling:
  // 80.0, 8e1 and "0.8E+2" are all 80, while 80.5 is refused. A quoted number must have the form
  // of a JSON number, so a blank, a plus sign or hex fails. The range checked is that of uint32,
  // hence 70000 passes as a port and 4294967296, or 2^32, fails as a weight.
  CheckReadCases(
      fixture::Section::default_instance(),
      {
          {"enum by name", R"({"category":"FILM"})", "category: FILM", ""},
          {"enum by number", R"({"category":2})", "category: FILM", ""},
          {"enum name is case-sensitive", R"({"category":"film"})", "", ""},
          {"enum number without a name", R"({"listed_items":[{"stock_status":9}]})",
           "listed_items { stock_status: 9 }", ""},
          {"enum number beyond 32 bits", R"({"category":2147483648})", "",
           R"(json: line 1 column 13: invalid value for ravelin.fixture.Category field "category": )"
           R"(2147483648)"},
          {"enum from bool", R"({"category":false})", "",
           R"(json: line 1 column 13: invalid value for ravelin.fixture.Category field "category": )"
           R"(false)"},
          {"port from string", R"({"port":"443"})", "port: 443", ""},
          {"port beyond 65535 is left to validation", R"({"port":70000})", "port: 70000", ""},
          {"whole fraction", R"({"port":80.0})", "port: 80", ""},
          {"exponent", R"({"port":8e1})", "port: 80", ""},
          {"exponent in a string", R"({"port":"0.8E+2"})", "port: 80", ""},
          {"uint32 maximum", R"({"port":4294967295})", "port: 4294967295", ""},
          {"negative", R"({"port":-1})", "",
           R"(json: line 1 column 9: invalid value for uint32 field "port": -1)"},
          {"negative zero", R"({"port":-0})", "", ""},
          {"fraction", R"({"port":80.5})", "",
           R"(json: line 1 column 9: invalid value for uint32 field "port": 80.5)"},
          {"string with blank", R"({"port":" 443"})", "",
           R"(json: line 1 column 9: invalid value for uint32 field "port": " 443")"},
          {"string with plus", R"({"port":"+443"})", "",
           R"(json: line 1 column 9: invalid value for uint32 field "port": "+443")"},
          {"hex string", R"({"port":"0x1bb"})", "",
           R"(json: line 1 column 9: invalid value for uint32 field "port": "0x1bb")"},
          {"bool", R"({"port":true})", "",
           R"(json: line 1 column 9: invalid value for uint32 field "port": true)"},
          {"huge exponent", R"({"port":1e400})", "",
           R"(json: line 1 column 9: invalid value for uint32 field "port": 1e400)"},
          {"tiny zero", R"({"port":0e-400})", "", ""},
          {"weight beyond uint32", R"({"listed_items":[{"weight":4294967296}]})", "",
           R"(json: line 1 column 28: invalid value for uint32 field "weight": 4294967296)"},
      },
      Unmarshal);
}

// Besides the ranges of each type, the rows fix two rules that differ for values and map keys: 3e0
// is a good int_list element, but 1e0 is no good key.
TEST_F(JsonReadTest, ScalarTypes) {
  // Base64 is read without its padding too. 3.4028235e+38 is slightly above the largest float,
  // about 3.40282347e+38, and rounds down to it; 3.4028236e+38 lies past the halfway point to the
  // next step and is refused. Integer keys must be spelled as they are printed, so "1e0", "-0",
  // "01" and "1.0" fail and cannot name an entry a second time. A duplicate key is reported at the
  // key, column 18, but an invalid one at its value, column 14 for "x".
  CheckReadCases(
      *NewScalars(),
      {
          {"all types",
           R"({"i32":-2147483648,"i64":"-9223372036854775808","u64":18446744073709551615,)"
           R"("f64":"-Infinity","f32":-1.5,"flag":true,"data":"AP9oaQ","s32":"-7",)"
           R"("intList":[1,"2",3e0],"by_id":{"10":"x","-2":"y"},"textList":["a",""]})",
           R"pb(i32: -2147483648
                i64: -9223372036854775808
                u64: 18446744073709551615
                f64: -inf
                f32: -1.5
                flag: true
                data: "\x00\xffhi"
                s32: -7
                int_list: [ 1, 2, 3 ]
                by_id { key: 10 value: "x" }
                by_id { key: -2 value: "y" }
                text_list: [ "a", "" ])pb",
           ""},
          {"int32 beyond range", R"({"i32":2147483648})", "",
           R"(json: line 1 column 8: invalid value for int32 field "i32": 2147483648)"},
          {"float beyond range", R"({"f32":1e39})", "",
           R"(json: line 1 column 8: invalid value for float field "f32": 1e39)"},
          {"float maximum as written", R"({"f32":-3.4028235e+38})", "f32: -3.4028235e+38", ""},
          {"just beyond the float maximum", R"({"f32":3.4028236e+38})", "",
           R"(json: line 1 column 8: invalid value for float field "f32": 3.4028236e+38)"},
          {"bool from string", R"({"flag":"true"})", "",
           R"(json: line 1 column 9: invalid value for bool field "flag": "true")"},
          {"bad base64", R"({"data":"@@"})", "",
           R"(json: line 1 column 9: invalid value for bytes field "data": "@@")"},
          {"duplicate map key", R"({"byId":{"1":"a","1":"b"}})", "",
           R"(json: line 1 column 18: duplicate key "1" in map field "by_id")"},
          {"map key of the wrong type", R"({"byId":{"x":"a"}})", "",
           R"(json: line 1 column 14: invalid key "x" for map field "by_id")"},
          {"same integer key written twice", R"({"byId":{"1":"a","1e0":"b"}})", "",
           R"(json: line 1 column 24: invalid key "1e0" for map field "by_id")"},
          {"integer key not as printed", R"({"byId":{"-0":"a"}})", "",
           R"(json: line 1 column 15: invalid key "-0" for map field "by_id")"},
          {"integer key with a leading zero", R"({"byId":{"01":"a"}})", "",
           R"(json: line 1 column 15: invalid key "01" for map field "by_id")"},
          {"integer key with a fraction", R"({"byId":{"1.0":"a"}})", "",
           R"(json: line 1 column 16: invalid key "1.0" for map field "by_id")"},
      },
      Unmarshal);
}

TEST_F(JsonReadTest, MapsOfServiceErrorsAndEnums) {
  // A map entry whose enum name is unknown disappears as a whole, key included; it is not kept
  // with the zero value.
  CheckReadCases(fixture::Inventory::default_instance(),
                 {{"unknown enum names drop the entry",
                   R"({"status":"IN","components":{"Data":"IN","Cache":"SIDEWAYS"}})",
                   R"pb(status: IN
                        components { key: "Data" value: IN })pb",
                   ""}},
                 Unmarshal);
  // The quoted "404" shows that int fields of a service error follow the same number rules. A null
  // map value is refused like a null list element, at the column of the null.
  CheckReadCases(errors::Status::default_instance(),
                 {{"metadata", R"({"code":"404","metadata":{"k":"v"}})",
                   R"pb(code: 404
                        metadata { key: "k" value: "v" })pb",
                   ""},
                  {"null in a map", R"({"metadata":{"k":null}})", "",
                   R"(json: line 1 column 18: null in map field "metadata")"}},
                 Unmarshal);
}

// The wording of the syntax errors is part of the expectation, so a change in how the parser
// phrases them fails here.
TEST_F(JsonReadTest, MalformedJson) {
  CheckReadCases(
      fixture::Catalog::default_instance(),
      {
          {"trailing comma in object", R"({"tag":"a",})", "",
           R"(json: line 1 column 12: syntax error at "}": missing a name for object member)"},
          {"trailing comma in list", "{\"sections\":[{},\n]}", "",
           "json: line 2 column 1: syntax error at \"]\": invalid value"},
          {"unterminated string", "{\n\"tag\":\"abc", "",
           "json: line 2 column 11: syntax error at end of input: missing a closing "
           "quotation mark in string"},
          {"bad escape", R"({"tag":"a\qb"})", "",
           R"(json: line 1 column 10: syntax error at "\\": invalid escape character in string)"},
          {"invalid UTF-8", "{\"tag\":\"a\xff\"}", "",
           "json: line 1 column 10: syntax error at \"\\xff\": invalid encoding in string"},
          {"escaped lone surrogate", R"({"tag":"\udc00"})", "",
           "json: line 1 column 8: invalid UTF-8 in string"},
          {"empty", "", "",
           "json: line 1 column 1: syntax error at end of input: the "
           "document is empty"},
          {"two documents", "{} {}", "",
           "json: line 1 column 4: syntax error at \"{\": the document root must not be "
           "followed by other values"},
          {"column counts characters", "{\"集群\":1,}", "",
           R"(json: line 1 column 9: syntax error at "}": missing a name for object member)"},
      },
      Unmarshal);
}

// Settings stand for a whole configuration document, with most rows on the one form of a Duration
// the reader takes: decimal seconds ending in "s".
TEST_F(JsonReadTest, BootstrapScan) {
  // The reader takes one to nine fraction digits, so "0.5s" is good although the writer gives
  // 0.500s. For "-1.5s" both parts carry the sign: seconds -1, nanos -500000000. Two error forms
  // occur: a token of the wrong JSON type, such as 2 or an object, names google.protobuf.Duration,
  // while a string that does not parse, such as "500ms" or "2", carries the parser's own message.
  // A null push stays absent, but a push holding just a misspelled key is present and empty.
  CheckReadCases(
      fixture::Settings::default_instance(),
      {
          {"sample",
           R"({"remote":{"pull":{"addr":"0.0.0.0:9000","network":"tcp","timeout":"2s"},)"
           R"("push":{"addr":"0.0.0.0:8000","enable":true,"network":"tcp","timeout":"0.5s"}}})",
           R"pb(remote {
                  push {
                    network: "tcp"
                    addr: "0.0.0.0:8000"
                    timeout { nanos: 500000000 }
                    enable: true
                  }
                  pull {
                    network: "tcp"
                    addr: "0.0.0.0:9000"
                    timeout { seconds: 2 }
                  }
                })pb",
           ""},
          {"longer durations", R"({"remote":{"pull":{"timeout":"90s"}}})",
           "remote { pull { timeout { seconds: 90 } } }", ""},
          {"negative duration", R"({"remote":{"pull":{"timeout":"-1.5s"}}})",
           "remote { pull { timeout { seconds: -1 nanos: -500000000 } } }", ""},
          {"nine fraction digits", R"({"remote":{"pull":{"timeout":"0.000000001s"}}})",
           "remote { pull { timeout { nanos: 1 } } }", ""},
          {"duration limit", R"({"remote":{"pull":{"timeout":"-315576000000s"}}})",
           "remote { pull { timeout { seconds: -315576000000 } } }", ""},
          {"duration maximum", R"({"remote":{"pull":{"timeout":"315576000000.999999999s"}}})",
           "remote { pull { timeout { seconds: 315576000000 nanos: 999999999 } } }", ""},
          {"duration minimum", R"({"remote":{"pull":{"timeout":"-315576000000.999999999s"}}})",
           "remote { pull { timeout { seconds: -315576000000 nanos: -999999999 } } }", ""},
          {"beyond the minimum", R"({"remote":{"pull":{"timeout":"-315576000001s"}}})", "",
           R"(json: line 1 column 30: invalid value for field "timeout": invalid duration )"
           R"("-315576000001s")"},
          {"milliseconds", R"({"remote":{"pull":{"timeout":"500ms"}}})", "",
           R"(json: line 1 column 30: invalid value for field "timeout": invalid duration )"
           R"("500ms")"},
          {"minutes", R"({"remote":{"pull":{"timeout":"1m"}}})", "",
           R"(json: line 1 column 30: invalid value for field "timeout": invalid duration )"
           R"("1m")"},
          {"bare number", R"({"remote":{"pull":{"timeout":2}}})", "",
           R"(json: line 1 column 30: invalid value for google.protobuf.Duration field )"
           R"("timeout": 2)"},
          {"bare number text", R"({"remote":{"pull":{"timeout":"2"}}})", "",
           R"(json: line 1 column 30: invalid value for field "timeout": invalid duration "2")"},
          {"ten fraction digits", R"({"remote":{"pull":{"timeout":"0.0000000001s"}}})", "",
           R"(json: line 1 column 30: invalid value for field "timeout": invalid duration )"
           R"("0.0000000001s")"},
          {"beyond the limit", R"({"remote":{"pull":{"timeout":"315576000001s"}}})", "",
           R"(json: line 1 column 30: invalid value for field "timeout": invalid duration )"
           R"("315576000001s")"},
          {"duration as object", R"({"remote":{"pull":{"timeout":{"seconds":1}}}})", "",
           R"(json: line 1 column 30: invalid value for google.protobuf.Duration field )"
           R"("timeout": {)"},
          {"yes is not a boolean", R"({"remote":{"push":{"enable":"yes"}}})", "",
           R"(json: line 1 column 29: invalid value for bool field "enable": "yes")"},
          {"number for addr", R"({"remote":{"push":{"addr":8000}}})", "",
           R"(json: line 1 column 27: invalid value for string field "addr": 8000)"},
          {"null leaves absent", R"({"remote":{"push":null,"pull":{"timeout":null}}})",
           "remote { pull {} }", ""},
          {"misspelled key ignored", R"({"remote":{"push":{"adress":":1"}}})", "remote { push {} }",
           ""},
      },
      Unmarshal);
}

// A second member of a oneof would silently replace the first in protobuf, so the reader has to
// refuse it itself.
TEST_F(JsonReadTest, OneofTakesOneValue) {
  // The error points at the value and not the name, column 22 for "number", because null does not
  // count as a choice: it neither occupies the oneof nor clears a member already set. An empty
  // object or string does count. Repeating the same field gives the plain duplicate error, at the
  // name.
  CheckReadCases(
      fixture::WellKnown::default_instance(),
      {
          {"one field", R"({"name":"a"})", R"pb(name: "a")pb", ""},
          {"a message field", R"({"item":{"id":"x"}})", R"pb(item { id: "x" })pb", ""},
          {"two fields", R"({"name":"a","number":1})", "",
           R"(json: line 1 column 22: duplicate field "number" in oneof "choice" (after "name"))"},
          {"a message after a scalar", R"({"number":1,"item":{}})", "",
           R"(json: line 1 column 20: duplicate field "item" in oneof "choice" (after "number"))"},
          {"a scalar after a message", R"({"item":{},"name":""})", "",
           R"(json: line 1 column 19: duplicate field "name" in oneof "choice" (after "item"))"},
          {"null first", R"({"name":null,"number":1})", "number: 1", ""},
          {"null second", R"({"name":"a","number":null})", R"pb(name: "a")pb", ""},
          {"the same field twice", R"({"name":"a","name":"b"})", "",
           R"(json: line 1 column 13: duplicate field "name")"},
      },
      Unmarshal);
}

TEST_F(JsonTest, RoundTrips) {
  // Both naming modes are written and read back, which works because the reader needs no matching
  // setting. TearDown undoes whichever mode the loop ends on.
  for (bool proto_names : {true, false}) {
    UseProtoNames(proto_names);
    for (const auto& m : RoundTripMessages()) CheckRoundTrip(*m, Marshal, Unmarshal);
  }
}

// Wraps the text unconverted, so the comparisons in the tree tests are about spelling: 0e77 has to
// come back as 0e77 and not as 0.
Value Num(const char* text) { return Value(Number{text}); }

// Unlike a message, a tree may have a scalar at the top, and a repeated key is no error: the last
// value wins and replaces the earlier one whole, so {"x":1} followed by {"y":2} leaves y alone.
// 9223372036854775808 is 2^63, one more than an int64 holds.
TEST(JsonTree, ReadsAnyDocumentWithNumbersAsText) {
  struct Case {
    std::string json;
    Value want;
  };
  const std::vector<Case> cases = {
      {R"({"a":1,"b":{"c":[true,null,"x",1.5]},"a":2})",
       Value(Map{{"a", Num("2")},
                 {"b", Value(Map{{"c", Value(List{Value(true), Value(), Value(std::string("x")),
                                                  Num("1.5")})}})}})},
      {"9223372036854775808", Num("9223372036854775808")},
      {"-0.0e-0", Num("-0.0e-0")},
      // Numbers no double holds, and zeros with large exponents.
      {"1e400", Num("1e400")},
      {"[0e77, 0E40]", Value(List{Num("0e77"), Num("0E40")})},
      {R"("text")", Value(std::string("text"))},
      {R"({"a":{"x":1},"a":{"y":2}})", Value(Map{{"a", Value(Map{{"y", Num("2")}})}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = UnmarshalTree(c.json);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
  // The stray bracket is on the second line, after two blanks, the name and "[1,", which puts it
  // at column 11.
  auto bad = UnmarshalTree("{\n  \"a\": [1,]\n}");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "json: line 2 column 11: syntax error at \"]\": invalid value");
}

// Strings are scanned eight bytes at a time: every byte that ends a plain run (the closing
// quotation mark, an escape, a control character, a multi-byte sequence, a byte no UTF-8
// has) at every offset of the first, second and third word, read as byte by byte.
TEST(JsonTree, StringsReadAlikeWhereverTheirSpecialBytesFall) {
  struct Special {
    std::string text;  // as written in the document
    std::string read;  // what the string holds; empty text refused when `ok` is false
    bool ok;
  };
  // The first row is a plain run with nothing special in it. Bytes 1f and 20 are the two sides of
  // the limit for control characters: the first is refused, the blank is allowed. The escape and
  // the raw bytes of the same letter must read alike.
  const std::vector<Special> specials = {
      {"", "", true},
      {"\\n", "\n", true},
      {"\\u00e9", "\xc3\xa9", true},
      {"\xc3\xa9", "\xc3\xa9", true},
      {"\x01", "", false},
      {"\x1f", "", false},
      {"\xff", "", false},
      {"\x7f", "\x7f", true},
      {" ", " ", true},
  };
  for (size_t before = 0; before < 24; ++before) {
    for (size_t after : {size_t{0}, size_t{1}, size_t{9}}) {
      for (const Special& sp : specials) {
        const std::string head(before, 'a');
        const std::string tail(after, 'b');
        const std::string doc = "\"" + head + sp.text + tail + "\"";
        // PrintToString escapes control and invalid bytes, so the trace stays readable when a case
        // fails.
        SCOPED_TRACE(::testing::PrintToString(doc));
        auto got = UnmarshalTree(doc);
        // ASSERT ends the test on a mismatch, so the line below does not read a value that is not
        // there.
        ASSERT_EQ(got.has_value(), sp.ok);
        if (sp.ok) EXPECT_EQ(*got, Value(head + sp.read + tail));
      }
    }
  }
}

// Repeats open and close depth times around inner: Nested(2, "[", "1", "]") gives [[1]]. Reserving
// the full length first avoids regrowing the string at depths such as 100,000.
std::string Nested(size_t depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
  std::string s;
  s.reserve(depth * (open.size() + close.size()) + inner.size());
  for (size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

std::string ManyKeys(size_t n) {
  std::string s = "{";
  // ManyKeys(2) gives {"k0":0,"k1":1}; the comma goes before each member but the first.
  for (size_t i = 0; i < n; ++i) s += fmt::format("{}\"k{}\":{}", i > 0 ? "," : "", i, i);
  return s + "}";
}

// Inputs an attacker can send: none may crash, hang or take memory out of proportion, and
// what hides under a key that names no field is skipped whatever it is.
TEST(JsonAttack, HostileSizesUnderUnknownKeysAreSkipped) {
  const std::string deep_arrays = Nested(100'000, "[", "1", "]");
  const std::string deep_objects = Nested(100'000, "{\"a\":", "1", "}");
  const std::string big(1 << 20, '7');
  // The depth limit counts messages, so 100,000 levels under an unknown key are no error. Numbers
  // there are not converted either, which is why 1e400 and a number of a million digits pass
  // although no field could hold them.
  for (const std::string& value : std::vector<std::string>{
           deep_arrays, deep_objects, big, "\"" + big + "\"", ManyKeys(1'000'000), "1e400",
           "-1e400", "0e77", "123456789012345678901234567890"}) {
    fixture::Envelope req;
    // The catalog follows the large member, so reading its tag shows that the skip ended at
    // exactly the right place.
    auto r = Unmarshal(R"({"comment":)" + value + R"(,"catalog":{"tag":"192.0.2.10"}})", &req);
    ASSERT_TRUE(r.has_value()) << value.substr(0, 40) << ": " << r.error().Text();
    EXPECT_EQ(req.catalog().tag(), "192.0.2.10");
  }
}

TEST(JsonAttack, DeepTreesAreReadCopiedComparedAndFreed) {
  // At 100,000 levels, a copy, comparison or destructor that calls itself once per level could run
  // out of stack, so each of them is exercised here. The tree with a million keys does the same
  // for width.
  for (const std::string& doc :
       std::vector<std::string>{Nested(100'000, "[", "1", "]"),
                                Nested(100'000, "{\"a\":", "1", "}"), ManyKeys(1'000'000)}) {
    auto tree = UnmarshalTree(doc);
    ASSERT_TRUE(tree.has_value()) << tree.error().Text();
    Value copy = *tree;
    EXPECT_TRUE(copy == *tree);
    // Frees the copied tree while the original is still alive; the original must then differ from
    // the empty value.
    copy = Value();
    EXPECT_FALSE(copy == *tree);
  }
}

TEST(JsonAttack, DeepNestingInFieldsIsRefusedAtTheLimit) {
  // Scalars holds itself through the map field "children".
  const std::string deep = Nested(100'000, R"({"children":{"c":)", "{}", "}}");
  auto msg = NewScalars();
  auto r = Unmarshal(deep, msg.get());
  ASSERT_FALSE(r.has_value());
  // Each level adds the 17 characters {"children":{"c": and one message, so message n opens at
  // column 17 * (n - 1) + 1. Message 101, the first beyond the limit, opens at 1701.
  EXPECT_EQ(r.error().Text(), "json: line 1 column 1701: messages nested deeper than 100");

  msg = NewScalars();
  // 99 levels around the inner {} make exactly 100 messages, the deepest document accepted.
  EXPECT_TRUE(Unmarshal(Nested(99, R"({"children":{"c":)", "{}", "}}"), msg.get()).has_value());
}

TEST(JsonAttack, NumbersAreConvertedOnlyForFields) {
  // The 1e400 skipped under an unknown key above is refused here because a double field needs its
  // value. Zero with a large exponent is still zero, for an integer field too.
  // 18446744073709551615.000 must come out exact, which a detour through a double would not give,
  // since 2^64 - 1 has more digits than a double keeps.
  CheckReadCases(*NewScalars(),
                 {
                     {"1e400 for a double", R"({"f64":1e400})", "",
                      R"(json: line 1 column 8: invalid value for double field "f64": 1e400)"},
                     {"0e77 is zero", R"({"f64":0e77,"i64":0E40})", "", ""},
                     {"long exact integer", R"({"u64":18446744073709551615.000})",
                      "u64: 18446744073709551615", ""},
                 },
                 Unmarshal);
}

}  // namespace
}  // namespace ravelin::encoding::json
