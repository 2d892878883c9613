#include "internal/data/ldirectord_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ravelin::data {
namespace {

conf::Data WithAllowedPaths(const std::vector<std::string>& paths) {
  conf::Data data;
  for (const std::string& p : paths) data.mutable_ldirectord()->add_allowed_paths(p);
  return data;
}

TEST(LdirectordOptionsTest, AbsentMeansAnyPath) {
  auto options = NewLdirectordOptions(conf::Data());
  ASSERT_TRUE(options);
  EXPECT_FALSE(options->allowed_paths.has_value());
}

TEST(LdirectordOptionsTest, AllowedPathsAreTakenAsWritten) {
  auto options = NewLdirectordOptions(WithAllowedPaths({"/etc/ldirectord/", "/etc/ha.d/x.cf"}));
  ASSERT_TRUE(options) << options.error().Text();
  ASSERT_TRUE(options->allowed_paths.has_value());
  EXPECT_TRUE(options->allowed_paths->Names("/etc/ldirectord/ldirectord.cf"));
  EXPECT_TRUE(options->allowed_paths->Names("/etc/ha.d/x.cf"));
  EXPECT_FALSE(options->allowed_paths->Names("/etc/ha.d/authkeys"));
}

TEST(LdirectordOptionsTest, RefusedEntryIsNamedByItsKey) {
  auto options = NewLdirectordOptions(WithAllowedPaths({"/etc/ldirectord/", "ldirectord.cf"}));
  ASSERT_FALSE(options);
  EXPECT_EQ(options.error().Text(),
            R"(config: data.ldirectord.allowed_paths[1]: "ldirectord.cf" is not an absolute path)");
}

}  // namespace
}  // namespace ravelin::data
