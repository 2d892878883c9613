/*
 * Feeds made-up text to the two /proc parsers, then runs AddProcessMetrics on the test process
 * itself. StatLine builds the well-formed stat lines, and Sample reads single values back out of
 * the rendered text. The last test needs a real /proc and uses loose bounds, because its readings
 * differ from run to run.
 */
#include "pkg/metrics/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace ravelin::metrics {
namespace {

// A line of /proc/PID/stat with the command name `comm` and the fields that matter set.
std::string StatLine(const std::string& comm) {
  std::string line = "4242 (" + comm + ") S";
  // The six kept fields have distinct values and the rest are 0, so a parser that is off by one
  // position fails the checks.
  for (int field = 4; field <= 52; ++field) {
    std::string v = "0";
    if (field == 14) v = "150";
    if (field == 15) v = "50";
    if (field == 20) v = "9";
    if (field == 22) v = "12345";
    if (field == 23) v = "104857600";
    if (field == 24) v = "2560";
    line += " " + v;
  }
  return line + "\n";
}

TEST(ParseProcStat, ReadsTheFieldsAfterTheCommandName) {
  // "x) (y" and ")" put a parenthesis inside the name, so counting from the first ")" would shift
  // the fields.
  for (const std::string comm : {"ravelin", "a b", "x) (y", ")", ""}) {
    std::optional<ProcStat> s = ParseProcStat(StatLine(comm));
    ASSERT_TRUE(s.has_value()) << comm;
    EXPECT_EQ(s->utime_ticks, 150u);
    EXPECT_EQ(s->stime_ticks, 50u);
    EXPECT_EQ(s->threads, 9u);
    EXPECT_EQ(s->start_ticks, 12345u);
    EXPECT_EQ(s->vsize_bytes, 104857600u);
    EXPECT_EQ(s->rss_pages, 2560u);
  }
}

TEST(ParseProcStat, RefusesWhatIsNotALine) {
  // Forty bytes end right after the utime value, 150, so only one of the six fields is found.
  const std::string cut = StatLine("ravelin").substr(0, 40);
  for (const std::string line : {std::string(""), std::string("4242 ravelin S 1 2 3"), cut,
                                 std::string("1 (x) S ") + std::string(30, '-')}) {
    EXPECT_FALSE(ParseProcStat(line).has_value()) << line;
  }
}

TEST(ParseBootTime, FindsTheBtimeLine) {
  EXPECT_EQ(ParseBootTime("cpu 1 2 3\nbtime 1700000000\nprocesses 5\n"), 1700000000u);
  EXPECT_EQ(ParseBootTime("btime 17\n"), 17u);
  EXPECT_FALSE(ParseBootTime("cpu 1 2\nprocesses 5\n").has_value());
  EXPECT_FALSE(ParseBootTime("btime x\n").has_value());
}

// The value of the sample `name` in `text`, the first one, or -1 when there is none.
double Sample(const std::string& text, const std::string& name) {
  // The newline before and the blank after match the whole name at the start of a line, which
  // passes over the HELP and TYPE lines. These two characters are the 2 added below to reach the
  // value.
  size_t at = text.find("\n" + name + " ");
  if (at == std::string::npos) return -1;
  return std::stod(text.substr(at + name.size() + 2));
}

TEST(AddProcessMetrics, ReportsThisProcess) {
  Exposition e;
  AddProcessMetrics(e);
  const std::string text = e.Text();
  // Also catches a missing page conversion: a resident set of 10 MB is only about 2500 pages of
  // 4096 bytes.
  EXPECT_GT(Sample(text, "process_resident_memory_bytes"), 1e5) << text;
  EXPECT_GT(Sample(text, "process_virtual_memory_bytes"),
            Sample(text, "process_resident_memory_bytes"));
  EXPECT_GE(Sample(text, "process_open_fds"), 3) << text;
  EXPECT_GE(Sample(text, "process_max_fds"), Sample(text, "process_open_fds"));
  EXPECT_GE(Sample(text, "process_threads"), 1);
  EXPECT_GE(Sample(text, "process_cpu_seconds_total"), 0);
  // Started within the last day, by the wall clock.
  const double start = Sample(text, "process_start_time_seconds");
  const double now = static_cast<double>(::time(nullptr));
  // time() drops the fraction of a second while the start time keeps its ticks, so a process begun
  // at 100.8 may be compared with 100; the extra second absorbs that.
  EXPECT_LE(start, now + 1);
  EXPECT_GT(start, now - 86400);
  EXPECT_NE(text.find("# TYPE process_cpu_seconds_total counter\n"), std::string::npos);
}

}  // namespace
}  // namespace ravelin::metrics
