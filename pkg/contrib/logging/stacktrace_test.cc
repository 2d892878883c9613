#include "pkg/contrib/logging/stacktrace.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace ravelin::logging {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

[[gnu::noinline]] std::string Inner(std::source_location* where) {
  return CaptureStackTrace(*where = std::source_location::current());
}

[[gnu::noinline]] std::string Outer(std::source_location* where) {
  std::string trace = Inner(where);
  asm volatile("");
  return trace;
}

TEST(StackTraceTest, StartsAtTheStatementAndListsItsCallers) {
  std::source_location where;
  std::string trace = Outer(&where);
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

TEST(StackTraceTest, WithoutTheStatementOnTheStackTheWholeTraceIsKept) {
  std::string trace = CaptureStackTrace(std::source_location());
  EXPECT_THAT(trace, StartsWith("ravelin::logging::CaptureStackTrace"));
}

}  // namespace
}  // namespace ravelin::logging
