/*
 * Checks flag parsing, its fault texts and the usage text against a set with one text flag and two
 * booleans, one of them hidden. The table tests build a new Fixture for each case, because Parse
 * writes into its fields and a value left from one case would show up in the next. Failed parses
 * also go through ExitFor, which ties the error to the exit status and message.
 */
#include "pkg/flag/flag.h"

#include <gtest/gtest.h>

#include <vector>

#include "pkg/fsys/testing/temp_dir.h"

namespace ravelin::flag {
namespace {

// The process's own two flags, declared as the entry declares them.
struct Fixture {
  // `set` keeps pointers to the fields below, so a Fixture must stay where it was built: a copy's
  // set would still write into the original.
  FlagSet set{"./bin/ravelin"};
  std::string conf;
  bool debug = false;
  bool version = false;
  Fixture() {
    set.String(&conf, "conf", "../../configs", "config path, eg: -conf /data/conf");
    set.Bool(&debug, "debug", false, "debug mode, eg: -debug true");
    set.Bool(&version, "version", false, "print the version and exit");
    set.Hide("version");
  }
};

// Each case lists the arguments and the values expected in `conf` and `debug` afterwards;
// untouched flags must still hold their defaults. The last four cases stop at "--", "-", an empty
// argument and a plain word, so the flags after them have no effect, not even an undefined one.
TEST(FlagSet, ParsesTheConvention) {
  struct Case {
    std::vector<std::string> args;
    std::string conf;
    bool debug;
  };
  const Case cases[] = {
      {{}, "../../configs", false},
      {{"-conf", "/data/conf"}, "/data/conf", false},
      {{"--conf=/data/conf"}, "/data/conf", false},
      {{"-conf="}, "", false},
      {{"-conf=a=b"}, "a=b", false},
      {{"-debug"}, "../../configs", true},
      {{"--debug"}, "../../configs", true},
      // "true" is not a flag: parsing stops there and -conf is never seen.
      {{"-debug", "true", "-conf", "/data/conf"}, "../../configs", true},
      {{"-debug=false"}, "../../configs", false},
      {{"-debug=1", "-debug=F"}, "../../configs", false},
      {{"-debug=t"}, "../../configs", true},
      {{"-debug=True"}, "../../configs", true},
      {{"-debug=FALSE", "-debug"}, "../../configs", true},
      // The value of a text flag is taken even when it begins with a dash.
      {{"-conf", "-debug"}, "-debug", false},
      {{"-conf", "a", "-conf", "b"}, "b", false},
      {{"--", "-debug"}, "../../configs", false},
      {{"-", "-debug"}, "../../configs", false},
      {{"", "-debug"}, "../../configs", false},
      {{"positional", "-undefined"}, "../../configs", false},
  };
  for (const Case& c : cases) {
    Fixture f;
    auto r = f.set.Parse(c.args);
    ASSERT_TRUE(r.has_value()) << ::testing::PrintToString(c.args) << ": " << r.error().Text();
    EXPECT_EQ(f.conf, c.conf) << ::testing::PrintToString(c.args);
    EXPECT_EQ(f.debug, c.debug) << ::testing::PrintToString(c.args);
  }
}

// The expected lines name a flag with a single dash however it was typed, while the syntax faults
// repeat the whole argument. "-Conf" shows that names are case-sensitive.
TEST(FlagSet, Faults) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"-verbose"}, "flag provided but not defined: -verbose"},
      {{"--verbose=1"}, "flag provided but not defined: -verbose"},
      {{"-Conf", "x"}, "flag provided but not defined: -Conf"},
      {{"-conf"}, "flag needs an argument: -conf"},
      {{"-debug", "--conf"}, "flag needs an argument: -conf"},
      {{"-debug=yes"}, R"(invalid boolean value "yes" for -debug: parse error)"},
      {{"-debug="}, R"(invalid boolean value "" for -debug: parse error)"},
      {{"---debug"}, "bad flag syntax: ---debug"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const Case& c : cases) {
    Fixture f;
    auto r = f.set.Parse(c.args);
    ASSERT_FALSE(r.has_value()) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.error().Text(), c.line);
    EarlyExit exit = ExitFor(f.set, r.error());
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.message, c.line + "\n" + f.set.Usage());
  }
}

TEST(FlagSet, HelpPrintsUsageAndExitsZero) {
  for (std::string arg : {"-h", "--h", "-help", "--help", "-h=1"}) {
    Fixture f;
    // The trailing "-conf" has no value and would be a fault of its own, so getting ErrHelp shows
    // that parsing ended at the help flag.
    const std::vector<std::string> args = {"-debug", arg, "-conf"};
    auto r = f.set.Parse(args);
    ASSERT_FALSE(r.has_value()) << arg;
    EXPECT_TRUE(r.error().Is(ErrHelp())) << arg;
    EarlyExit exit = ExitFor(f.set, r.error());
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.message, f.set.Usage());
  }
}

TEST(FlagSet, UsageTextIsExact) {
  Fixture f;
  // The path is relative, so the test has to run in the directory that holds testdata.
  EXPECT_EQ(f.set.Usage(), fsys::testing::ReadFile("testdata/usage.txt"));
}

TEST(FlagSet, AHiddenFlagParsesButIsNotListed) {
  Fixture f;
  ASSERT_TRUE(f.set.Parse(std::vector<std::string>{"-version"}).has_value());
  EXPECT_TRUE(f.version);
  EXPECT_EQ(f.set.Usage().find("version"), std::string::npos);
  // A fault still shows the usage text without it.
  auto fault = f.set.Parse(std::vector<std::string>{"-nosuch"});
  ASSERT_FALSE(fault.has_value());
  EXPECT_EQ(ExitFor(f.set, fault.error()).message.find("version"), std::string::npos);
}

// Declares zeta before alpha to show that the order comes from the names. The empty default of
// alpha prints no "(default ...)" part.
TEST(FlagSet, UsageListsFlagsInNameOrderWithDefaults) {
  FlagSet set("prog");
  std::string s;
  bool b = false;
  set.Bool(&b, "zeta", true, "z");
  set.String(&s, "alpha", "", "a");
  EXPECT_EQ(set.Usage(),
            "Usage of prog:\n  -alpha string\n    \ta\n  -zeta\n    \tz (default true)\n");
}

}  // namespace
}  // namespace ravelin::flag
