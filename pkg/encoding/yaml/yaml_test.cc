/*
 * Checks YAML reading and writing against tables of inputs with exact results. Scalars are tested
 * alone first, then documents through UnmarshalTree, then input read into fixture messages through
 * Unmarshal, and last the output of Marshal. Refused documents are compared by their full error
 * text, line and column included, so rewording a message or shifting a reported position fails
 * here.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "errors/errors.pb.h"
#include "pkg/encoding/testing/checks.h"
#include "pkg/encoding/testing/messages.h"
#include "pkg/encoding/testing/tree.h"
#include "pkg/encoding/yaml/reader.h"
#include "pkg/encoding/yaml/scalar.h"
#include "pkg/encoding/yaml/tree.h"
#include "pkg/encoding/yaml/writer.h"

namespace ravelin::encoding::yaml {
namespace {

using encoding::testing::CheckReadCases;
using encoding::testing::CheckRoundTrip;
using encoding::testing::NewScalars;
using encoding::testing::ParseText;
using encoding::testing::RoundTripMessages;

// The rows sit on the borders of the grammar: nULL is not one of the three null spellings, 0o18
// has a digit outside octal, 0x has no digits, and .inf may carry a sign while .nan may not.
// NumberText changes only the spelling: 0o17 becomes 8 + 7 = 15, 5.e+3 loses its bare point, and
// 1e400 passes unchanged because it is not converted to a double.
TEST(YamlScalar, CoreSchema) {
  struct Case {
    std::string plain;
    ScalarKind kind;
    std::string number;  // NumberText, for numbers
  };
  for (const Case& c : std::vector<Case>{
           {"", ScalarKind::kNull, ""},
           {"~", ScalarKind::kNull, ""},
           {"NULL", ScalarKind::kNull, ""},
           {"nULL", ScalarKind::kText, ""},
           {"True", ScalarKind::kTrue, ""},
           {"FALSE", ScalarKind::kFalse, ""},
           {"yes", ScalarKind::kText, ""},
           {"0", ScalarKind::kNumber, "0"},
           {"-0", ScalarKind::kNumber, "-0"},
           {"+7", ScalarKind::kNumber, "7"},
           {"007", ScalarKind::kNumber, "7"},
           {"0o17", ScalarKind::kNumber, "15"},
           {"0o18", ScalarKind::kText, ""},
           {"0x1F", ScalarKind::kNumber, "31"},
           {"0x", ScalarKind::kText, ""},
           {"0xFFFFFFFFFFFFFFFFF", ScalarKind::kNumber, "0xFFFFFFFFFFFFFFFFF"},
           {".5", ScalarKind::kNumber, "0.5"},
           {"-.5e3", ScalarKind::kNumber, "-0.5e3"},
           {"5.", ScalarKind::kNumber, "5"},
           {"5.e+3", ScalarKind::kNumber, "5e+3"},
           {"1e400", ScalarKind::kNumber, "1e400"},
           {".", ScalarKind::kText, ""},
           {"1e", ScalarKind::kText, ""},
           {"1.2.3", ScalarKind::kText, ""},
           {"+", ScalarKind::kText, ""},
           {".inf", ScalarKind::kNumber, "Infinity"},
           {"-.Inf", ScalarKind::kNumber, "-Infinity"},
           {"+.INF", ScalarKind::kNumber, "Infinity"},
           {".NaN", ScalarKind::kNumber, "NaN"},
           {"-.nan", ScalarKind::kText, ""},
           {".nan.", ScalarKind::kText, ""},
           {"0.0.0.0:8000", ScalarKind::kText, ""},
           {"2s", ScalarKind::kText, ""},
       }) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(Classify(c.plain), c.kind);
    if (c.kind == ScalarKind::kNumber) {
      EXPECT_EQ(NumberText(c.plain), c.number);
    }
  }
}

// Look-alikes stand side by side: true is a boolean, while "true" in quotes and !!str 80 are text.
// Numbers keep their digits, so 9223372036854775808, one past the largest int64, comes through
// exactly. Keys are normalized further than values: 0x50 becomes "80" (5 * 16) and 1e3 becomes
// "1000", while 1e3 as a value stays 1e3.
TEST(YamlTree, ReadsCoreSchemaScalars) {
  const std::string doc = R"(remote:
  push:
    enable: true
    network: tcp
    addr: 0.0.0.0:8000
    timeout: 2s
words: [yes, no, on, off, y, True, FALSE, "true", 'false', !!str 80]
numbers: [80, -5, +7, 0x1F, 0o17, "80", 0.5, 1e3, 9223372036854775808, .inf, -.Inf, .NaN]
nulls: [~, null, Null]
empty:
0x50: port key
1e3: float key
)";
  auto got = UnmarshalTree(doc);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(Dump(*got),
            R"({"1000":"float key","80":"port key","empty":null,"nulls":[null,null,null],)"
            R"("numbers":[80,-5,7,31,15,"80",0.5,1e3,9223372036854775808,Infinity,-Infinity,NaN],)"
            R"("remote":{"push":{"addr":"0.0.0.0:8000","enable":true,"network":"tcp",)"
            R"("timeout":"2s"}},)"
            R"("words":["yes","no","on","off","y",true,false,"true","false","80"]})");
}

// Separates no document (empty or comment only, giving {}) from a document with nothing in it
// (---, giving null). Only the first document is read, so b: 2 after the --- is dropped. Duplicate
// keys are found after aliases and numbers are resolved: *k stands for a, and 0x50 equals 80. An
// unclosed flow list is reported where the input ends, not at its bracket.
TEST(YamlTree, EdgeDocuments) {
  struct Case {
    std::string doc;
    std::string want;  // Dump of the tree
    // Empty when the document must be accepted; when set, want is not looked at.
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"", "{}", ""},
           {"# only a comment\n", "{}", ""},
           {"---\n", "null", ""},
           {"- 1\n- 2\n", "[1,2]", ""},
           {"a: 1\n---\nb: 2\n", R"({"a":1})", ""},
           {"a: &x {b: 1}\nc: *x\n", R"({"a":{"b":1},"c":{"b":1}})", ""},
           {"&k a: 1\n*k : 2\n", "", R"(yaml: line 2 column 1: duplicate key "a")"},
           {"a:\n  b: 1\n  c: 2\n  b: 3\n", "", R"(yaml: line 4 column 3: duplicate key "b")"},
           {"80: a\n0x50: b\n", "", R"(yaml: line 2 column 1: duplicate key "80")"},
           {"a: [1, 2\n", "",
            "yaml: line 2 column 1: did not find expected ',' or ']' (while parsing a flow "
            "sequence)"},
           {"? [1]\n: x\n", "", "yaml: line 1 column 3: a key must be a scalar"},
           {"a: *nowhere\n", "", R"(yaml: line 1 column 4: unknown anchor "nowhere")"},
           {",", "",
            "yaml: line 1 column 1: did not find expected node content (while parsing a block "
            "node)"},
           {"a: \xff\n", "", "yaml: line 1 column 4: invalid leading UTF-8 octet"},
       }) {
    SCOPED_TRACE(c.doc);
    auto got = UnmarshalTree(c.doc);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value()) << Dump(*got);
      EXPECT_EQ(got.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(Dump(*got), c.want);
  }
}

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Seven lines that expand to 10^7 nodes.
std::string Laughs() {
  std::string doc = "l0: &l0 [lol]\n";
  for (int i = 1; i <= 7; ++i) {
    // Each level is a list of ten aliases to the level before: nine from Repeat with a trailing
    // comma, then one without. l1 thus holds 10 scalars, l2 100 and l7 10^7.
    doc += fmt::format("l{}: &l{} [{}]\n", i, i,
                       Repeat(fmt::format("*l{}, ", i - 1), 9) + fmt::format("*l{}", i - 1));
  }
  return doc;
}

// Inputs an attacker can send, through both readers: none may crash, hang or grow without
// bound; under a key that names no field they are skipped where the parser allows it.
TEST(YamlAttack, HostileDocuments) {
  struct Case {
    std::string name;
    std::string doc;
    std::string error;  // empty: accepted by both readers
  };
  const std::string digits(1 << 20, '9');
  std::string many_keys = "comment:\n";
  // The keys are all different, so none is refused as a duplicate. Comparing each key with all
  // earlier ones would take about 5 * 10^11 comparisons here.
  for (int i = 0; i < 1'000'000; ++i) many_keys += fmt::format("  k{}: {}\n", i, i);
  for (const Case& c : std::vector<Case>{
           {"1 MB plain scalar", "comment: " + digits + "\ntag: a\n", ""},
           {"1 MB quoted scalar", "comment: \"" + digits + "\"\ntag: a\n", ""},
           {"400 nines and infinity", "comment: [" + digits.substr(0, 400) + ", .inf]\n", ""},
           {"block nesting 100000 deep", "comment:\n" + Repeat("- ", 100'000) + "x\n", ""},
           {"a million keys", many_keys, ""},
           {"lone comma", ",",
            "yaml: line 1 column 1: did not find expected node content (while parsing a block "
            "node)"},
           {"flow nesting 100000 deep",
            "comment: " + Repeat("[", 100'000) + Repeat("]", 100'000) + "\n",
            "yaml: line 1 column 110: flow collections nested deeper than 100"},
           {"billion laughs", Laughs(),
            "yaml: line 6 column 25: aliases expand to more than 100000 nodes"},
           {"cyclic sequence", "comment: &a [*a]\n",
            R"(yaml: line 1 column 14: alias "a" refers to a node that holds it)"},
           {"cyclic mapping", "comment: &a {catalog: *a}\n",
            R"(yaml: line 1 column 23: alias "a" refers to a node that holds it)"},
       }) {
    SCOPED_TRACE(c.name);
    // Both readers get the same text and must agree on acceptance and on the exact error.
    auto tree = UnmarshalTree(c.doc);
    fixture::Catalog msg;
    auto read = Unmarshal(c.doc, &msg);
    if (c.error.empty()) {
      EXPECT_TRUE(tree.has_value()) << tree.error().Text();
      EXPECT_TRUE(read.has_value()) << read.error().Text();
      continue;
    }
    ASSERT_FALSE(tree.has_value());
    EXPECT_EQ(tree.error().Text(), c.error);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().Text(), c.error);
  }
}

TEST(YamlRead, FollowsTheJsonRules) {
  // Each row holds a name, the YAML, the expected message in text format and the expected error.
  // Fields are typed strictly: yes is no bool, a bare 8000 is no string, and a duration is given
  // in seconds, such as 0.5s (500000000 nanoseconds), not as 500ms. A null leaves its field unset,
  // which is why push: ~ and an empty pull: give just remote {}.
  CheckReadCases(
      fixture::Settings::default_instance(),
      {
          {"sample",
           "remote:\n  push:\n    enable: true\n    network: tcp\n    addr: 0.0.0.0:8000\n"
           "    timeout: 0.5s\n  pull:\n    addr: \"0.0.0.0:9000\"\n    timeout: 2s\n",
           R"pb(remote {
                  push {
                    network: "tcp"
                    addr: "0.0.0.0:8000"
                    timeout { nanos: 500000000 }
                    enable: true
                  }
                  pull {
                    addr: "0.0.0.0:9000"
                    timeout { seconds: 2 }
                  }
                })pb",
           ""},
          {"no document", "", "", ""},
          {"yes is text", "remote:\n  push:\n    enable: yes\n", "",
           R"(yaml: line 3 column 13: invalid value for bool field "enable": "yes")"},
          {"number for addr", "remote:\n  push:\n    addr: 8000\n", "",
           R"(yaml: line 3 column 11: invalid value for string field "addr": 8000)"},
          {"milliseconds", "remote:\n  pull:\n    timeout: 500ms\n", "",
           R"(yaml: line 3 column 14: invalid value for field "timeout": invalid duration )"
           R"("500ms")"},
          {"null leaves absent", "remote:\n  push: ~\n  pull:\n", "remote {}", ""},
          {"duplicate key", "remote:\n  push: {}\n  push: {}\n", "",
           R"(yaml: line 3 column 3: duplicate key "push")"},
          {"key not a scalar", "remote:\n  ? [push]\n  : {}\n", "",
           "yaml: line 2 column 5: a key must be a scalar"},
          {"top level not a mapping", "- a\n", "",
           "yaml: line 1 column 1: expected an object for ravelin.fixture.Settings, found ["},
      },
      Unmarshal);
  // Either the proto name or the JSON name selects a field, so peer_tag and peerTag together are a
  // duplicate. Numbers may be quoted or in exponent form, 8e1 being 80, and an enum may be a name
  // or a number: FILM and 2 read alike.
  CheckReadCases(fixture::Catalog::default_instance(),
                 {
                     {"json names, numeric text, enums",
                      "peerTag: 192.0.2.20\nsections:\n  - port: \"443\"\n    category: FILM\n"
                      "  - port: 8e1\n    category: 2\n    listedItems: [{stock_status: 9}]\n",
                      R"pb(peer_tag: "192.0.2.20"
                           sections { port: 443 category: FILM }
                           sections {
                             port: 80
                             category: FILM
                             listed_items { stock_status: 9 }
                           })pb",
                      ""},
                     {"both names", "peer_tag: a\npeerTag: b\n", "",
                      R"(yaml: line 2 column 1: duplicate field "peerTag")"},
                     {"negative port", "sections: [{port: -1}]\n", "",
                      R"(yaml: line 1 column 19: invalid value for uint32 field "port": -1)"},
                 },
                 Unmarshal);
  // Probes the edges of the 64-bit types: -2^63 and 2^64 - 1 are accepted, one step beyond each is
  // refused. 2^63 + 1 must arrive exactly, which a detour through a double would break by rounding
  // it to 2^63. In int_list, 010 is decimal 10, not octal 8. 1e400 is a valid scalar but exceeds
  // the largest double, about 1.8e308.
  CheckReadCases(
      *NewScalars(),
      {
          {"integers beyond int64 kept exact",
           "u64: 9223372036854775809\ni64: -9223372036854775808\nint_list: [+7, 0x10, 010]\n",
           "i64: -9223372036854775808 u64: 9223372036854775809 int_list: [ 7, 16, 10 ]", ""},
          {"largest uint64", "u64: 18446744073709551615\n", "u64: 18446744073709551615", ""},
          {"below int64", "i64: -9223372036854775809\n", "",
           R"(yaml: line 1 column 6: invalid value for int64 field "i64": -9223372036854775809)"},
          {"beyond uint64", "u64: 18446744073709551616\n", "",
           R"(yaml: line 1 column 6: invalid value for uint64 field "u64": 18446744073709551616)"},
          {"double out of range", "f64: 1e400\n", "",
           R"(yaml: line 1 column 6: invalid value for double field "f64": 1e400)"},
          {"infinity and fractions", "f64: -.inf\nf32: .5\n", "f64: -inf f32: 0.5", ""},
      },
      Unmarshal);
}

// Unset strings appear as "" and unset lists as [], so the output shows the full shape of the
// message. The tag "true" must keep its quotes, or it would read back as a boolean.
TEST(YamlWrite, WritesEveryFieldUnderProtoNames) {
  fixture::Envelope reply;
  ParseText(R"pb(catalog {
                   tag: "true"
                   sections { port: 80 category: BOOK }
                 })pb",
            &reply);
  auto out = Marshal(reply);
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  EXPECT_EQ(*out, R"(catalog:
  tag: "true"
  peer_tag: ""
  priority: ""
  node_id: ""
  peer_id: ""
  sections:
  - port: 80
    category: "BOOK"
    algorithm: ""
    listed_items: []
  config_path: ""
)");
  // value_or turns a failed Marshal into an empty string, which matches neither expected text.
  EXPECT_EQ(Marshal(fixture::Envelope()).value_or(""), "catalog: ~\n");
  EXPECT_EQ(Marshal(fixture::Empty()).value_or(""), "{}\n");
}

TEST(YamlWrite, RoundTrips) {
  for (const auto& m : RoundTripMessages()) CheckRoundTrip(*m, Marshal, Unmarshal);
}

}  // namespace
}  // namespace ravelin::encoding::yaml
