/*
 * Builds the sample messages of the codec tests from protobuf text format and compares messages
 * field by field. ParseText does the parsing for both builders, and a text that does not parse
 * fails the running test. Equal uses protobuf's MessageDifferencer, so a failure shows which
 * fields differ.
 */
#include "pkg/encoding/testing/messages.h"

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>

#include "errors/errors.pb.h"

namespace ravelin::encoding::testing {

fixture::Catalog FullCatalog() {
  fixture::Catalog c;
  // Includes zero values (weight 0, an empty algorithm), which a codec may write or leave out but
  // must read back the same, and 4294967295, the largest 32-bit unsigned number.
  ParseText(
      R"pb(
        tag: "192.0.2.10"
        peer_tag: "192.0.2.20"
        priority: "backup"
        node_id: "192.0.2.2"
        peer_id: "192.0.2.3"
        config_path: "/etc/catalog/catalog.cf"
        sections {
          port: 80
          category: BOOK
          algorithm: "wrr"
          listed_items { id: "198.51.100.11" weight: 3 stock_status: ORDERED }
          listed_items { id: "2001:db8::1" weight: 0 stock_status: OUT }
        }
        sections {
          port: 53
          category: FILM
          algorithm: ""
          listed_items { id: "198.51.100.12" weight: 4294967295 stock_status: IN }
          listed_items { id: "198.51.100.13" weight: 1 stock_status: STOCK_UNSPECIFIED }
        }
      )pb",
      &c);
  return c;
}

std::vector<std::unique_ptr<google::protobuf::Message>> RoundTripMessages() {
  std::vector<std::unique_ptr<google::protobuf::Message>> out;
  auto list = std::make_unique<fixture::ListReply>();
  *list->add_catalogs() = FullCatalog();
  // A second element with only its tag set covers unset fields inside a list.
  list->add_catalogs()->set_tag("192.0.2.99");
  list->set_next_page_token("<&>\"' t");
  out.push_back(std::move(list));
  auto add = [&out](std::unique_ptr<google::protobuf::Message> m, const char* text) {
    ParseText(text, m.get());
    out.push_back(std::move(m));
  };
  // The raw string leaves the escapes to the text format parser, so \001 becomes a control
  // character. "null", "~" and "0x1F" are strings that YAML would take for nulls and a number if
  // written without quotes.
  add(std::make_unique<errors::Status>(), R"pb(code: 400
                                               reason: "CODEC"
                                               message: "集群 \"x\"\n\t未找到: yes\001"
                                               metadata { key: "null" value: "~" }
                                               metadata { key: "" value: "0x1F" })pb");
  add(std::make_unique<fixture::Inventory>(), R"pb(status: OUT
                                                   components { key: "Data" value: IN }
                                                   components { key: "b" value: OUT })pb");
  // u64 is 2^64-1, which a double cannot hold exactly, and `data` is not valid UTF-8. The child
  // "d" has no value and must come back as an empty message; the empty string in text_list must
  // stay an element.
  add(NewScalars(), R"pb(i32: -1
                         i64: -9223372036854775808
                         u64: 18446744073709551615
                         f64: -inf
                         f32: 0.1
                         flag: true
                         data: "\x01\xff"
                         by_id { key: -1 value: "a" }
                         children { key: "d" }
                         children {
                           key: "c"
                           value { i32: 1 text_list: "x" }
                         }
                         int_list: [ 5, 6 ]
                         text_list: [ "", "b" ])pb");
  // 1 second and 5 nanoseconds is 1.000000005s, so all nine decimals must survive.
  add(std::make_unique<fixture::Settings>(),
      "remote { push { timeout { seconds: 1 nanos: 5 } enable: true } "
      "pull { timeout { seconds: -3 } } }");
  add(std::make_unique<fixture::Remote::Push>(), "enable: true");
  return out;
}

void ParseText(const std::string& text, google::protobuf::Message* msg) {
  // On failure this returns to a caller that carries on with whatever `msg` then holds.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, msg)) << text;
}

std::unique_ptr<google::protobuf::Message> NewScalars() {
  return std::make_unique<fixture::Scalars>();
}

::testing::AssertionResult Equal(const google::protobuf::Message& a,
                                 const google::protobuf::Message& b) {
  std::string diff;
  google::protobuf::util::MessageDifferencer d;
  // Must come before Compare, which fills `diff` while it runs.
  d.ReportDifferencesToString(&diff);
  if (d.Compare(a, b)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << diff;
}

}  // namespace ravelin::encoding::testing
