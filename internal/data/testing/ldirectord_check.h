#pragma once
// Asks the real ldirectord whether it can read a configuration file.
//
// Runs `ldirectord -d /ABS/COPY stop` on a uniquely named copy in a private directory, in
// a network namespace of its own when `unshare -n` works here. With no running instance
// for that name, "stop" only reads the whole file and exits: 0 when it is accepted, 2 with
// "Error ... at line N: ..." when not. Nothing else is touched: the copy's unique name
// means no pid file in /var/run matches it.
//
//   EXPECT_TRUE(data::testing::LdirectordAccepts(text));
//   EXPECT_TRUE(data::testing::LdirectordAcceptsFile("/tmp/x/ldirectord.cf"));
//
// A missing /usr/sbin/ldirectord is a failure, not a skip (scripts/install-deps.sh
// installs it). On failure the message holds ldirectord's output and the numbered text.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ravelin::data::testing {

inline constexpr char kLdirectordPath[] = "/usr/sbin/ldirectord";

::testing::AssertionResult LdirectordAccepts(std::string_view config_text);
// Checks a copy of the file's current content.
::testing::AssertionResult LdirectordAcceptsFile(const std::string& path);

}  // namespace ravelin::data::testing
