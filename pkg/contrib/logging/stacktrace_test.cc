#include "pkg/contrib/logging/stacktrace.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace ravelin::logging {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

[[gnu::noinline]] std::string Inner(std::source_location* where) {
  return CaptureStackTrace(*where = std::source_location::current());
}

[[gnu::noinline]] std::string Outer(std::source_location* where) {
  std::string trace = Inner(where);
  asm volatile("");
  return trace;
}

// A logging call inlined into the function that makes it, as the component logger's are.
[[gnu::always_inline]] inline std::string Logged(const std::source_location& where) {
  return CaptureStackTrace(where);
}

[[gnu::noinline]] std::string Caller(std::source_location* where) {
  std::string trace = Logged(*where = std::source_location::current());
  asm volatile("");
  return trace;
}

TEST(StackTraceTest, StartsAtTheStatementAndListsItsCallers) {
  std::source_location where;
  std::string traces[2];
  for (std::string& t : traces) t = Outer(&where);
  // Answers kept from the first trace give the same one again.
  EXPECT_EQ(traces[1], traces[0]);
  const std::string& trace = traces[0];
  // Innermost first: the frame of the statement, then its callers, two lines each.
  EXPECT_THAT(trace, StartsWith("ravelin::logging::(anonymous namespace)::Inner("));
  EXPECT_THAT(trace, HasSubstr(fmt::format("\n\t{}:{}\n", where.file_name(), where.line())));
  EXPECT_THAT(trace, HasSubstr("\nravelin::logging::(anonymous namespace)::Outer("));
  EXPECT_NE(trace.back(), '\n');
  size_t lines = std::count(trace.begin(), trace.end(), '\n') + 1;
  EXPECT_EQ(lines % 2, 0u);
  std::istringstream in(trace);
  std::string line;
  for (size_t i = 0; std::getline(in, line); ++i) {
    EXPECT_EQ(line.starts_with('\t'), i % 2 == 1) << line;
  }
}

TEST(StackTraceTest, AnInlinedLoggingCallStartsAtTheStatementThatMadeIt) {
  std::source_location where;
  std::string trace = Caller(&where);
  EXPECT_THAT(trace,
              StartsWith("ravelin::logging::(anonymous namespace)::Caller(std::source_location*)"));
  EXPECT_THAT(trace, HasSubstr(fmt::format("\n\t{}:{}\n", where.file_name(), where.line())));
  EXPECT_THAT(trace, Not(HasSubstr("CaptureStackTrace")));
}

TEST(StackTraceTest, WithoutTheStatementOnTheStackTheWholeTraceIsKept) {
  std::string trace = CaptureStackTrace(std::source_location());
  EXPECT_THAT(trace, StartsWith("ravelin::logging::CaptureStackTrace"));
  // Frames in shared libraries are named from their dynamic symbols.
  EXPECT_THAT(trace, HasSubstr("\n__libc_start_main\n\t??:0"));
}

}  // namespace
}  // namespace ravelin::logging
