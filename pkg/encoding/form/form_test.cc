/*
 * Checks form binding, query parsing and form encoding against small fixture messages. The binding
 * tests hand ready-made parameter maps to BindValues, so no unescaping takes part in them; the
 * parser has its own test, and the codec test runs both steps together. The encoding test goes the
 * other way and then reads its output back, which ties the two directions to each other.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pkg/encoding/form/bind.h"
#include "pkg/encoding/form/codec.h"
#include "pkg/encoding/form/encode.h"
#include "pkg/encoding/form/values.h"
#include "pkg/encoding/testing/checks.h"
#include "pkg/encoding/testing/messages.h"

namespace ravelin::encoding::form {
namespace {

using encoding::testing::CheckReadCases;
using encoding::testing::CheckRoundTrip;
using encoding::testing::NewScalars;
using encoding::testing::ParseText;

// Each case holds a title, the parameters, the expected message in protobuf text format and the
// expected error. An empty error means that binding succeeds, and an empty message text that
// nothing was set, as for unknown names. The range case uses 2147483648, one more than the largest
// int32, and is told apart from text that is no number at all.
TEST(FormBind, ListQuery) {
  CheckReadCases<Values>(
      fixture::ListRequest::default_instance(),
      {
          {"proto names",
           {{"page_size", {"10"}}, {"page_token", {"t"}}},
           R"pb(page_size: 10 page_token: "t")pb",
           ""},
          {"json names",
           {{"pageSize", {"-3"}}, {"pageToken", {"a b"}}},
           R"pb(page_size: -3 page_token: "a b")pb",
           ""},
          {"brackets retried without", {{"page_size[]", {"7"}}}, "page_size: 7", ""},
          {"unknown names ignored", {{"page", {"x", "y"}}, {"PAGE_SIZE", {"x"}}}, "", ""},
          {"empty value leaves unset", {{"page_size", {""}}}, "", ""},
          {"not a number",
           {{"page_size", {"ten"}}},
           "",
           R"(parsing field "page_size": "ten" is not a valid int32)"},
          {"beyond int32",
           {{"page_size", {"2147483648"}}},
           "",
           R"(parsing field "page_size": "2147483648" is out of range for int32)"},
          {"blank around the number",
           {{"page_size", {" 1"}}},
           "",
           R"(parsing field "page_size": " 1" is not a valid int32)"},
          {"given twice",
           {{"page_size", {"1", "2"}}},
           "",
           R"(too many values for field "page_size": 1, 2)"},
          {"path into a scalar",
           {{"page_size.x", {"1"}}},
           "",
           R"(invalid path: "page_size" is not a message)"},
      },
      BindValues);
}

// Binding takes values as they stand: "%41 +" stays unchanged, because escapes are resolved by
// ParseQuery and not here. The last case shows that values are counted before empty ones are set
// aside, so an empty value next to "b" is still one too many.
TEST(FormBind, GetQueryThenPathVariable) {
  CheckReadCases<Values>(
      fixture::GetRequest::default_instance(),
      {
          {"proto name", {{"catalog_id", {"abc"}}}, R"pb(catalog_id: "abc")pb", ""},
          {"json name", {{"catalogId", {"abc"}}}, R"pb(catalog_id: "abc")pb", ""},
          {"text as given", {{"catalog_id", {"%41 +"}}}, R"pb(catalog_id: "%41 +")pb", ""},
          {"given twice",
           {{"catalog_id", {"a", "b"}}},
           "",
           R"(too many values for field "catalog_id": a, b)"},
          {"too many values, one empty",
           {{"catalog_id", {"", "b"}}},
           "",
           R"(too many values for field "catalog_id": , b)"},
      },
      BindValues);
  // The limit of one value for a singular field holds within one call, not across calls. A second
  // call replaces what the first one set, so a path variable bound after the query wins: "xyz"
  // gives way to "abc".
  fixture::GetRequest req;
  ASSERT_TRUE(BindValues({{"catalog_id", {"xyz"}}}, &req).has_value());
  ASSERT_TRUE(BindValues({{"catalog_id", {"abc"}}}, &req).has_value());
  EXPECT_EQ(req.catalog_id(), "abc");
}

// Only singular messages can be passed through on the way to a field. The errors name the step
// that stopped the path, such as "sections", and not the whole path. An unknown last step must not
// leave an empty `catalog` behind.
TEST(FormBind, Paths) {
  CheckReadCases<Values>(
      fixture::Envelope::default_instance(),
      {
          {"singular fields of a nested message",
           {{"catalog.tag", {"192.0.2.10"}}, {"catalog.peerTag", {"192.0.2.20"}}},
           R"pb(catalog { tag: "192.0.2.10" peer_tag: "192.0.2.20" })pb",
           ""},
          {"unknown last step leaves the message absent", {{"catalog.comment", {"x"}}}, "", ""},
          {"into a list",
           {{"catalog.sections.port", {"80"}}},
           "",
           R"(invalid path: "sections" is not a message)"},
          {"into a string",
           {{"catalog.tag.x", {"1"}}},
           "",
           R"(invalid path: "tag" is not a message)"},
          {"a message as a value",
           {{"catalog", {"x"}}},
           "",
           R"(parsing field "catalog": a ravelin.fixture.Catalog cannot be given as text)"},
      },
      BindValues);
}

// Covers the text forms by field type. An enum takes its exact name or a number that has a name,
// so "FILM" and "2" give the same value while "film" and "9" are refused.
TEST(FormBind, Types) {
  CheckReadCases<Values>(fixture::Section::default_instance(),
                         {
                             {"enum by name", {{"category", {"FILM"}}}, "category: FILM", ""},
                             {"enum by number", {{"category", {"2"}}}, "category: FILM", ""},
                             {"enum name is case-sensitive",
                              {{"category", {"film"}}},
                              "",
                              R"(parsing field "category": "film" is not a valid value)"},
                             {"enum number without a name",
                              {{"category", {"9"}}},
                              "",
                              R"(parsing field "category": "9" is not a valid value)"},
                             {"uint32", {{"port", {"65535"}}}, "port: 65535", ""},
                             {"negative uint32",
                              {{"port", {"-1"}}},
                              "",
                              R"(parsing field "port": "-1" is not a valid uint32)"},
                         },
                         BindValues);
  // The message from NewScalars lives until the end of this whole statement, so the reference
  // stays valid for every case. Lists keep empty values ("a" and "" give two elements), while a
  // false flag is expected as an empty message, since a plain field at its zero value is not
  // printed. The Base64 text "AP9oaQ==" stands for the four bytes 00, ff, "h" and "i".
  CheckReadCases<Values>(
      *NewScalars(),
      {
          {"list takes every value",
           {{"int_list", {"1", "-2"}}, {"textList[]", {"a", ""}}},
           R"pb(int_list: [ 1, -2 ]
                text_list: [ "a", "" ])pb",
           ""},
          {"bad list value",
           {{"int_list", {"1", "x"}}},
           "",
           R"(parsing list "int_list": "x" is not a valid int32)"},
          {"booleans", {{"flag", {"T"}}}, "flag: true", ""},
          {"false spelled out", {{"flag", {"False"}}}, "", ""},
          {"yes is no boolean",
           {{"flag", {"yes"}}},
           "",
           R"(parsing field "flag": "yes" is not a valid bool)"},
          {"64-bit and floating point",
           {{"i64", {"-9223372036854775808"}},
            {"u64", {"18446744073709551615"}},
            {"f64", {"1.5e3"}},
            {"f32", {"-0.25"}},
            {"s32", {"+5"}}},
           R"pb(i64: -9223372036854775808 u64: 18446744073709551615 f64: 1500 f32: -0.25 s32: 5)pb",
           ""},
          {"bytes in standard Base64", {{"data", {"AP9oaQ=="}}}, R"pb(data: "\x00\xffhi")pb", ""},
          {"text that is not UTF-8",
           {{"text_list", {"ok", "\xff"}}},
           "",
           R"(parsing list "text_list": "\xff" is not a valid UTF-8 text)"},
          {"bytes in URL-safe Base64",
           {{"data", {"_-8="}}},
           "",
           R"(parsing field "data": "_-8=" is not valid Base64)"},
          {"a map",
           {{"by_id", {"1"}}},
           "",
           R"(parsing field "by_id": a map cannot be given as form values)"},
      },
      BindValues);
  // A duration is bound from one text although it is a message: "1.5s" splits into 1 second and
  // 500000000 nanoseconds. The unit must be seconds, so "500ms" is refused.
  CheckReadCases<Values>(
      fixture::Remote::Pull::default_instance(),
      {
          {"duration", {{"timeout", {"1.5s"}}}, "timeout { seconds: 1 nanos: 500000000 }", ""},
          {"duration in another unit",
           {{"timeout", {"500ms"}}},
           "",
           R"(parsing field "timeout": invalid duration "500ms")"},
      },
      BindValues);
}

// In the first query the two values of `a` gather under one name in order, the empty pair between
// the two "&" disappears, and `c` without "=" gets an empty value. In the second, hex digits of
// either case are read, and "k==v" is cut at the first "=" only, which leaves "=v" as the value.
TEST(FormValues, ParsesQueries) {
  struct Case {
    std::string query;
    Values want;
  };
  for (const Case& c : std::vector<Case>{
           {"a=1&b=x+y%20z&a=2&&c", {{"a", {"1", "2"}}, {"b", {"x y z"}}, {"c", {""}}}},
           {"%E9%9B%86=%e7%BE%A4&k==v", {{"集", {"群"}}, {"k", {"=v"}}}},
           {"", {}},
       }) {
    auto got = ParseQuery(c.query);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(got.has_value()) << c.query << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.query;
  }
  // The error quotes up to three characters from the "%", fewer when the text ends sooner. For
  // "a%=1" it quotes "%" alone, because the pair is split at "=" before the name "a%" is
  // unescaped.
  for (const auto& [query, error] : std::vector<std::pair<std::string, std::string>>{
           {"a=%zz", R"(invalid URL escape "%zz")"},
           {"a=1%4", R"(invalid URL escape "%4")"},
           {"a%=1", R"(invalid URL escape "%")"},
       }) {
    auto got = ParseQuery(query);
    ASSERT_FALSE(got.has_value()) << query;
    EXPECT_EQ(got.error().Text(), error);
  }
}

TEST(FormCodec, ReadsJsonTextAsAFormOfUnknownNames) {
  const FormCodec codec;
  fixture::Envelope req;
  // The JSON text holds neither "&" nor "=", so all of it becomes one parameter name with an empty
  // value. That name leads to no field and is ignored, so reading succeeds and sets nothing.
  ASSERT_TRUE(codec.Unmarshal(R"({"catalog":{"tag":"192.0.2.10","port":80}})", &req).has_value());
  EXPECT_FALSE(req.has_catalog());
  // A "%" in the JSON text is still read as an escape. The three characters from it are a percent
  // sign, a quote and a brace, and the quote appears escaped in the error.
  auto bad = codec.Unmarshal(R"({"catalog":{"tag":"100%"}})", &req);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), R"(invalid URL escape "%\"}")");
}

// The inputs are chosen for their escaping: a value holding a blank, "&" and "=", a character of
// three UTF-8 bytes, and a byte whose Base64 form "/w==" needs "%2F" and "%3D". The 1000000
// nanoseconds come out as the fraction in "2.001s".
TEST(FormEncode, WritesPopulatedFieldsAndReadsBack) {
  fixture::Envelope create;
  ParseText(R"pb(catalog { tag: "192.0.2.10" priority: "a b&c=d" peer_id: "集" })pb", &create);
  auto scalars = NewScalars();
  ParseText(R"pb(i32: -1
                 u64: 18446744073709551615
                 f64: 0.5
                 flag: true
                 data: "\xff"
                 int_list: [ 3, 0 ]
                 text_list: [ "x" ])pb",
            scalars.get());
  fixture::Remote::Pull pull;
  ParseText("addr: ':9000' timeout { seconds: 2 nanos: 1000000 }", &pull);
  const auto read_form = [](std::string_view text, google::protobuf::Message* msg) {
    return FormCodec().Unmarshal(text, msg);
  };
  struct Case {
    const google::protobuf::Message* msg;
    std::string want;
  };
  // Pairs follow the declaration order of the fields. The zero inside `int_list` is written, since
  // a list element counts by being there and not by its value.
  for (const Case& c : {
           Case{&create,
                "catalog.tag=192.0.2.10&catalog.priority=a+b%26c%3Dd&catalog.peer_id=%E9%9B%86"},
           Case{scalars.get(),
                "i32=-1&u64=18446744073709551615&f64=0.5&flag=true&data=%2Fw%3D%3D&"
                "int_list=3&int_list=0&text_list=x"},
           Case{&pull, "addr=%3A9000&timeout=2.001s"},
       }) {
    EXPECT_EQ(CheckRoundTrip(*c.msg, Encode, read_form), c.want) << c.msg->GetTypeName();
  }
  fixture::ListReply list;
  // The fallback "x" keeps a failure from passing as the expected empty text.
  EXPECT_EQ(Encode(list).value_or("x"), "");
  // What binding makes, encoding gives back: an empty value creates no parent message.
  for (const char* form : {"catalog.tag=", "catalog.tag=&catalog.node_id=", "catalog="}) {
    SCOPED_TRACE(form);
    fixture::Envelope bound;
    ASSERT_TRUE(read_form(form, &bound).has_value());
    EXPECT_FALSE(bound.has_catalog());
    CheckRoundTrip(bound, Encode, read_form);
  }
  // Nor does a zero value, which a plain field cannot tell from no value; a parent that holds
  // something else stays.
  struct Bound {
    const char* form;
    bool has_remote;
  };
  // The first three forms bind only empty or zero values, so neither `remote` nor the messages
  // below it may remain. In the last two, "x" is stored under `remote`, and the zero value bound
  // after it must not remove that parent.
  for (const Bound& c : {Bound{"remote.push=", false}, Bound{"remote.push.enable=false", false},
                         Bound{"remote.pull.network=&remote.push.enable=0", false},
                         Bound{"remote.pull.addr=x&remote.push.enable=false", true},
                         Bound{"remote.push.addr=x&remote.push.enable=false", true}}) {
    SCOPED_TRACE(c.form);
    fixture::Settings boot;
    ASSERT_TRUE(read_form(c.form, &boot).has_value());
    EXPECT_EQ(boot.has_remote(), c.has_remote);
    CheckRoundTrip(boot, Encode, read_form);
  }
  // One element without content is enough for a refusal, because the encoder looks at the size of
  // the list and not at what its messages hold.
  list.add_catalogs();
  auto refused = Encode(list);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), R"(form: field "catalogs" cannot be written as a form)");
}

}  // namespace
}  // namespace ravelin::encoding::form
