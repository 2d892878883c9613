#include "pkg/encoding/field_lookup.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "encoding/testing/fixture.pb.h"

namespace ravelin::encoding {
namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptorProto;

// A type built at run time: custom JSON names and an enum with aliases, which the compiled-in
// fixtures lack. Its pool goes with the test, as a pool built by a caller may.
TEST(FieldLookupTest, NamesOfATypeBuiltAtRunTime) {
  FileDescriptorProto file;
  file.set_name("lookup.proto");
  file.set_package("lookup");
  file.set_syntax("proto3");
  auto* msg = file.add_message_type();
  msg->set_name("M");
  auto add = [&](const std::string& name, int number, const std::string& json) {
    auto* f = msg->add_field();
    f->set_name(name);
    f->set_number(number);
    f->set_type(google::protobuf::FieldDescriptorProto::TYPE_STRING);
    f->set_label(google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL);
    if (!json.empty()) f->set_json_name(json);
  };
  add("first_name", 1, "");
  add("second", 2, "given");
  add("third", 3, "first_name");  // a JSON name that is another field's proto name
  add("fourth", 4, "given");      // a JSON name an earlier field has
  auto* e = file.add_enum_type();
  e->set_name("E");
  e->mutable_options()->set_allow_alias(true);
  for (auto [name, number] : {std::pair{"E_ZERO", 0}, {"ONE", 1}, {"UNO", 1}}) {
    auto* v = e->add_value();
    v->set_name(name);
    v->set_number(number);
  }
  DescriptorPool pool;
  const auto* built = pool.BuildFile(file);
  ASSERT_NE(built, nullptr);
  const auto* m = built->message_type(0);

  struct Case {
    std::string name;
    const char* field;  // nullptr: none
  };
  for (const Case& c : std::vector<Case>{{"first_name", "first_name"},
                                         {"firstName", "first_name"},
                                         {"second", "second"},
                                         {"given", "second"},
                                         {"third", "third"},
                                         {"fourth", "fourth"},
                                         {"FirstName", nullptr},
                                         {"first-name", nullptr},
                                         {"", nullptr}}) {
    const auto* f = FindField(m, c.name);
    EXPECT_EQ(f == nullptr ? "(none)" : f->name(), c.field == nullptr ? "(none)" : c.field)
        << c.name;
    // Asked at a field's index, a name finds that field only where the search would.
    auto names = NamesOf(m);
    for (int i = -1; i <= m->field_count(); ++i) {
      const auto* at = names->FindAt(i, c.name);
      EXPECT_EQ(at, f != nullptr && f->index() == i ? f : nullptr) << c.name << " at " << i;
    }
  }
  const auto* en = built->enum_type(0);
  ASSERT_NE(FindEnumValue(en, "UNO"), nullptr);
  EXPECT_EQ(FindEnumValue(en, "UNO")->name(), "UNO");
  EXPECT_EQ(FindEnumValue(en, "ONE")->number(), 1);
  EXPECT_EQ(FindEnumValue(en, "one"), nullptr);
}

// The kept names of a compiled-in type answer like a search of its descriptor, whichever type
// a thread asked for last.
// Names of every length up to a few words, the same and differing in one byte at each place:
// the words compared, and the last one that overlaps, cover every byte.
TEST(FieldLookupTest, SameNameComparesEveryByte) {
  for (size_t n = 0; n <= 26; ++n) {
    std::string a;
    for (size_t k = 0; k < n; ++k) a += static_cast<char>('a' + k % 26);
    const std::string copy = a;
    EXPECT_TRUE(SameName(a, copy)) << n;
    EXPECT_FALSE(SameName(a, a + "x")) << n;
    for (size_t k = 0; k < n; ++k) {
      std::string other = a;
      other[k] = '_';
      EXPECT_FALSE(SameName(a, other)) << n << " at " << k;
      EXPECT_FALSE(SameName(other, a)) << n << " at " << k;
    }
  }
}

TEST(FieldLookupTest, CompiledInTypesAnswerAsTheirDescriptors) {
  const auto* catalog = ravelin::fixture::Catalog::descriptor();
  const auto* item = ravelin::fixture::Item::descriptor();
  for (int round = 0; round < 2; ++round) {
    for (const auto* desc : {catalog, item}) {
      for (int i = 0; i < desc->field_count(); ++i) {
        const auto* f = desc->field(i);
        EXPECT_EQ(FindField(desc, f->name()), f);
        EXPECT_EQ(FindField(desc, f->json_name()), f);
      }
      EXPECT_EQ(FindField(desc, "no_such_field"), nullptr);
    }
  }
  const auto* stock = ravelin::fixture::Stock_descriptor();
  for (int i = 0; i < stock->value_count(); ++i) {
    EXPECT_EQ(FindEnumValue(stock, stock->value(i)->name()), stock->value(i));
  }
  EXPECT_EQ(FindEnumValue(stock, "in"), nullptr);
}

}  // namespace
}  // namespace ravelin::encoding
