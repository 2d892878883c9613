/*
 * Checks how configuration messages, built in memory, become options. The cases cover absent
 * settings, which must leave their defaults, settings that are taken over, and refused ones, whose
 * whole error text is compared because it has to name the key at fault.
 */
#include "internal/data/ldirectord_options.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ravelin::data {
namespace {

// With no paths the loop never touches the ldirectord part, so it stays absent from the message.
conf::Data WithAllowedPaths(const std::vector<std::string>& paths) {
  conf::Data data;
  for (const std::string& p : paths) data.mutable_ldirectord()->add_allowed_paths(p);
  return data;
}

TEST(LdirectordOptionsTest, AbsentMeansAnyPath) {
  // Reading an absent ldirectord part yields protobuf's default instance, so its path list is
  // empty.
  auto options = NewLdirectordOptions(conf::Data());
  ASSERT_TRUE(options);
  EXPECT_FALSE(options->allowed_paths.has_value());
}

// The entry ending in a slash covers a file below it, while the entry for x.cf does not let in
// authkeys from the same directory.
TEST(LdirectordOptionsTest, AllowedPathsAreTakenAsWritten) {
  auto options = NewLdirectordOptions(WithAllowedPaths({"/etc/ldirectord/", "/etc/ha.d/x.cf"}));
  ASSERT_TRUE(options) << options.error().Text();
  ASSERT_TRUE(options->allowed_paths.has_value());
  EXPECT_TRUE(options->allowed_paths->Names("/etc/ldirectord/ldirectord.cf"));
  EXPECT_TRUE(options->allowed_paths->Names("/etc/ha.d/x.cf"));
  EXPECT_FALSE(options->allowed_paths->Names("/etc/ha.d/authkeys"));
}

TEST(LdirectordOptionsTest, RefusedEntryIsNamedByItsKey) {
  // The good entry comes first, so the expected index 1 shows that counting starts at 0 and that
  // the bad entry is the one reported.
  auto options = NewLdirectordOptions(WithAllowedPaths({"/etc/ldirectord/", "ldirectord.cf"}));
  ASSERT_FALSE(options);
  EXPECT_EQ(options.error().Text(),
            R"(config: data.ldirectord.allowed_paths[1]: "ldirectord.cf" is not an absolute path)");
}

TEST(LdirectordOptionsTest, LimitsAreReadWhenPresent) {
  auto none = NewLdirectordOptions(conf::Data());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->limits.max_services.has_value());
  EXPECT_FALSE(none->limits.max_real_servers.has_value());

  conf::Data data;
  data.mutable_ldirectord()->set_max_services(4096);
  data.mutable_ldirectord()->set_max_real_servers(65536);
  auto options = NewLdirectordOptions(data);
  ASSERT_TRUE(options) << options.error().Text();
  EXPECT_EQ(options->limits.max_services, 4096u);
  EXPECT_EQ(options->limits.max_real_servers, 65536u);
}

TEST(LdirectordOptionsTest, ALimitOfZeroIsRefused) {
  for (const char* key : {"max_services", "max_real_servers"}) {
    // A fresh message for each key keeps the other limit absent; with both at 0, max_services
    // would be reported each time.
    conf::Data data;
    if (std::string_view(key) == "max_services") {
      // Setting 0 explicitly still marks the field as present, which is what tells it apart from
      // an absent limit.
      data.mutable_ldirectord()->set_max_services(0);
    } else {
      data.mutable_ldirectord()->set_max_real_servers(0);
    }
    auto options = NewLdirectordOptions(data);
    ASSERT_FALSE(options) << key;
    EXPECT_EQ(options.error().Text(),
              std::string("config: data.ldirectord.") + key + ": 0 is no limit; the least is 1");
  }
}

TEST(LdirectordOptionsTest, RollbackAndStateAreOffUnlessSet) {
  auto off = NewLdirectordOptions(conf::Data());
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->rollback);
  EXPECT_EQ(off->state_dir, "");
  conf::Data data;
  data.mutable_ldirectord()->set_rollback_on_reload_failure(true);
  data.set_state_dir("/var/lib/ravelin");
  auto on = NewLdirectordOptions(data);
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->rollback);
  EXPECT_EQ(on->state_dir, "/var/lib/ravelin");
}

}  // namespace
}  // namespace ravelin::data
