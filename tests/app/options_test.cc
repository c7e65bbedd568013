#include "app/options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zelk::app {
namespace {

struct Parsed {
  FlagSet::Outcome outcome;
  std::string code, server;
  bool version = false;
  std::string err;
};

Parsed ParseArgs(std::vector<std::string> args) {
  Parsed p;
  FlagSet fs("zelk-agent");
  fs.String("code", &p.code, "6-digit session code (otherwise you are prompted)");
  fs.String("server", &p.server, "server URL override (dev builds only)");
  fs.Bool("version", &p.version, "print version and exit");
  std::ostringstream err;
  p.outcome = fs.Parse(args, err);
  p.err = err.str();
  return p;
}

TEST(Options, Forms) {
  using O = FlagSet::Outcome;
  struct Case {
    std::vector<std::string> args;
    O outcome;
    std::string code;
    bool version;
  } cases[] = {
      {{}, O::kOk, "", false},
      {{"-code", "123456"}, O::kOk, "123456", false},
      {{"--code", "123456"}, O::kOk, "123456", false},
      {{"-code=123456"}, O::kOk, "123456", false},
      {{"--code=12=34"}, O::kOk, "12=34", false},
      {{"-code="}, O::kOk, "", false},
      {{"-code", "-version"}, O::kOk, "-version", false},  // a value may look like an option
      {{"-version"}, O::kOk, "", true},
      {{"-version=true"}, O::kOk, "", true},
      {{"-version=false"}, O::kOk, "", false},
      {{"-version", "false"}, O::kOk, "", true},  // a flag never takes the next argument
      {{"stop", "-code", "1"}, O::kOk, "", false},
      {{"-version", "--", "-code", "1"}, O::kOk, "", true},
      {{"-", "-code", "1"}, O::kOk, "", false},
      {{"-code"}, O::kError, "", false},
      {{"-nope"}, O::kError, "", false},
      {{"---code", "1"}, O::kError, "", false},
      {{"-version=maybe"}, O::kError, "", false},
      {{"-h"}, O::kHelp, "", false},
      {{"--help"}, O::kHelp, "", false},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    Parsed p = ParseArgs(c.args);
    EXPECT_EQ(p.outcome, c.outcome) << joined;
    if (c.outcome == O::kOk) {
      EXPECT_EQ(p.code, c.code) << joined;
      EXPECT_EQ(p.version, c.version) << joined;
    }
  }
}

TEST(Options, ErrorsNameTheProblemAndListTheOptions) {
  Parsed p = ParseArgs({"-code"});
  EXPECT_EQ(p.err.rfind("flag needs an argument: -code\nUsage of zelk-agent:\n", 0), 0u) << p.err;
  EXPECT_NE(p.err.find("  -code string\n    \t6-digit session code (otherwise you are prompted)\n"), std::string::npos);
  EXPECT_NE(p.err.find("  -version\n    \tprint version and exit\n"), std::string::npos);
  EXPECT_EQ(ParseArgs({"-x"}).err.rfind("flag provided but not defined: -x\n", 0), 0u);
  EXPECT_EQ(FlagSet::ExitStatus(FlagSet::Outcome::kError), 2);
  EXPECT_EQ(FlagSet::ExitStatus(FlagSet::Outcome::kHelp), 0);
}

}  // namespace
}  // namespace zelk::app
