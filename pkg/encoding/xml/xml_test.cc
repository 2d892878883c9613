/*
 * Checks the XML writer and reader apart and then against each other. Writing is compared with
 * exact strings, and reading runs through tables of input, expected message and expected error.
 * The limits on nesting and repeated map keys have tests of their own, and the round trips feed
 * Marshal's output to Unmarshal, so a change to one side that the other does not follow shows up
 * there.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "errors/errors.pb.h"
#include "pkg/encoding/testing/checks.h"
#include "pkg/encoding/testing/messages.h"
#include "pkg/encoding/xml/reader.h"
#include "pkg/encoding/xml/writer.h"

namespace ravelin::encoding::xml {
namespace {

using encoding::testing::CheckReadCases;
using encoding::testing::CheckRoundTrip;
using encoding::testing::NewScalars;
using encoding::testing::ParseText;
using encoding::testing::RoundTripMessages;

// Covers escaping of "<" and "&", zero values written out in the second list item, and an enum
// value with no name (9) written as its number. A message with no set content to show comes out as
// a self-closed root.
TEST(XmlWrite, ElementsByProtoName) {
  fixture::Section svc;
  ParseText(R"pb(port: 80
                 algorithm: "a<b&c"
                 listed_items { id: "198.51.100.11" weight: 1 stock_status: IN }
                 listed_items { stock_status: 9 })pb",
            &svc);
  errors::Status status;
  ParseText(R"pb(code: 400
                 metadata { key: "k" value: "v" })pb",
            &status);
  fixture::Envelope empty;
  struct Case {
    const google::protobuf::Message* msg;
    std::string want;
  };
  for (const Case& c : {
           Case{&svc,
                "<Section><port>80</port><category>CATEGORY_UNSPECIFIED</category>"
                "<algorithm>a&lt;b&amp;c</algorithm><listed_items><id>198.51.100.11</id>"
                "<weight>1</weight><stock_status>IN</stock_status></listed_items>"
                "<listed_items><id></id><weight>0</weight><stock_status>9</stock_status>"
                "</listed_items></Section>"},
           Case{&status,
                "<Status><code>400</code><reason></reason><message></message><metadata><key>k</key>"
                "<value>v</value></metadata></Status>"},
           Case{&empty, "<Envelope/>"},
       }) {
    auto out = Marshal(*c.msg);
    ASSERT_TRUE(out.has_value()) << out.error().Text();
    EXPECT_EQ(*out, c.want);
  }
  fixture::Item nul;
  // The explicit length of 3 keeps the NUL in the string; built from the literal alone it would
  // stop after "a".
  nul.set_id(std::string("a\0b", 3));
  EXPECT_FALSE(Marshal(nul).has_value());
}

TEST(XmlRead, Cases) {
  // Columns count from 1 and point at the "<" of the element: in "<c><sections><port>" the first
  // two tags take 3 and 10 characters, so a bad port is reported at column 14. Syntax errors carry
  // pugixml's own offset instead, which for "</vi>" is the "v" at column 12. Root names vary since
  // the reader ignores them.
  CheckReadCases(
      fixture::Catalog::default_instance(),
      {
          {"json names, unknown elements, blanks kept",
           "<?xml version=\"1.0\"?>\n<Any><peerTag> a </peerTag><comment><x/></comment>"
           "<sections><port>443</port><category>2</category></sections><sections/></Any>",
           R"pb(peer_tag: " a "
                sections { port: 443 category: FILM }
                sections {})pb",
           ""},
          {"line ends as sent", "<c><tag>a\r\nb\rc&#13;</tag></c>", R"pb(tag: "a\r\nb\rc\r")pb",
           ""},
          {"empty element leaves unset", "<c><tag></tag><sections><port/></sections></c>",
           "sections {}", ""},
          {"duplicate field", "<c>\n  <tag>a</tag>\n  <tag>b</tag>\n</c>", "",
           R"(xml: line 3 column 3: duplicate field "tag")"},
          {"enum number without a name, as the writer writes it",
           "<c><sections><category>9</category></sections></c>", "sections { category: 9 }", ""},
          {"enum name that names no value", "<c><sections><category>film</category></sections></c>",
           "", R"(xml: line 1 column 14: parsing field "category": "film" is not a valid value)"},
          {"bad number", "<c><sections><port>x</port></sections></c>", "",
           R"(xml: line 1 column 14: parsing field "port": "x" is not a valid uint32)"},
          {"text that is not UTF-8", "<c><tag>\xc0\xaf</tag></c>", "",
           R"(xml: line 1 column 4: parsing field "tag": "\xc0\xaf" is not a valid UTF-8 text)"},
          {"malformed", "<c><tag>a</vi></c>", "", "xml: line 1 column 12: Start-end tags mismatch"},
          {"no element", "", "", "xml: line 1 column 1: No document element found"},
      },
      Unmarshal);
}

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Elements that name no field are skipped at any depth; nesting in fields stops at the limit.
TEST(XmlRead, MapKeys) {
  // Keys are compared within one map field, so 7 in `by_id` does not clash with "7" in `children`,
  // and an entry without a value element still gets an empty message. In the second case "07"
  // parses to 7 and clashes; column 87 is the "<key>" of the repeated entry, not the entry's own
  // start.
  CheckReadCases(
      *NewScalars(),
      {
          {"each key once",
           "<s><by_id><key>7</key><value>a</value></by_id><children><key>7</key></children>"
           "<by_id><key>-7</key><value>b</value></by_id></s>",
           R"pb(by_id { key: 7 value: "a" }
                by_id { key: -7 value: "b" }
                children {
                  key: "7"
                  value {}
                })pb",
           ""},
          {"a key given twice, however it is spelt",
           "<s><by_id><key>7</key><value>a</value></by_id><children><key>7</key></children>"
           "<by_id><key>07</key><value>b</value></by_id></s>",
           "", R"(xml: line 1 column 87: duplicate key "7" in map field "by_id")"},
      },
      Unmarshal);
}

TEST(XmlRead, DeepNesting) {
  fixture::Catalog catalog;
  // Bind does not enter elements that name no field, so the 100,000 levels use no recursion there,
  // and the tag after them must still be read.
  auto r = Unmarshal("<c><note>" + Repeat("<a>", 100'000) + Repeat("</a>", 100'000) +
                         "</note><tag>192.0.2.10</tag></c>",
                     &catalog);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(catalog.tag(), "192.0.2.10");

  auto scalars = NewScalars();
  // The repeated elements are never closed, so pugixml refuses the text before any field is bound.
  r = Unmarshal("<s>" + Repeat("<children><key>k</key><value>", 100'000) + "</s>", scalars.get());
  EXPECT_FALSE(r.has_value());
  r = Unmarshal("<s>" + Repeat("<children><key>k</key><value>", 1'000) +
                    Repeat("</value></children>", 1'000) + "</s>",
                scalars.get());
  ASSERT_FALSE(r.has_value());
  // The root is depth 1, so the 100th <value> would be depth 101. Each level opens with 29
  // characters: 3 for "<s>", 99 * 29 = 2871 for the levels before, and 22 for
  // "<children><key>k</key>" make 2896, which puts that <value> at column 2897.
  EXPECT_EQ(r.error().Text(), "xml: line 1 column 2897: messages nested deeper than 100");
}

TEST(XmlRead, RoundTrips) {
  for (const auto& m : RoundTripMessages()) CheckRoundTrip(*m, Marshal, Unmarshal);
  // A JSON or binary request may carry an enum number without a name, and any line end.
  fixture::Section odd;
  odd.set_category(static_cast<fixture::Category>(9));
  // XML parsers commonly turn "\r\n" and "\r" into "\n"; this text survives only while the reader
  // keeps parse_eol switched off.
  odd.set_algorithm("a\r\nb\rc\n");
  CheckRoundTrip(odd, Marshal, Unmarshal);
}

// An empty element is a field's zero value and leaves it unset, but in a oneof the choice of
// the field is kept.
TEST(XmlRead, EmptyFieldOfAOneofIsChosen) {
  // Inside a oneof the empty text is parsed rather than skipped: it is a valid string but no valid
  // number, hence the error in the second case.
  CheckReadCases(fixture::WellKnown::default_instance(),
                 {
                     {"empty text", "<w><name></name></w>", R"pb(name: "")pb", ""},
                     {"empty number", "<w><number/></w>", "",
                      R"(xml: line 1 column 4: parsing field "number": "" is not a valid uint32)"},
                 },
                 Unmarshal);
  fixture::WellKnown chosen;
  // Assigning even "" selects this member of the oneof, and the selection has to survive the trip.
  chosen.set_name("");
  CheckRoundTrip(chosen, Marshal, Unmarshal);
}

}  // namespace
}  // namespace ravelin::encoding::xml
