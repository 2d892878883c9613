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
// Most of a run is Perl compiling ldirectord. A test with several files checks them with
// LdirectordAcceptsEach, which compiles ldirectord once and runs its program for each file
// in a child process of its own, at a small part of the cost of a run each.
//
// A missing /usr/sbin/ldirectord is a failure, not a skip (scripts/install-deps.sh
// installs it). On failure the message holds ldirectord's output and the numbered text.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ravelin::data::testing {

inline constexpr char kLdirectordPath[] = "/usr/sbin/ldirectord";

::testing::AssertionResult LdirectordAccepts(std::string_view config_text);
// LdirectordAccepts for each text, in one run; the results in the order of the texts.
std::vector<::testing::AssertionResult> LdirectordAcceptsEach(
    const std::vector<std::string>& config_texts);
// Checks a copy of the file's current content.
::testing::AssertionResult LdirectordAcceptsFile(const std::string& path);

}  // namespace ravelin::data::testing
