// The command-line flag parser over outside input: the input split at NUL bytes gives the
// default of a text flag and then the arguments. Usage and the early exit are made for every
// refusal, as the program makes them; help exits 0 and every other refusal 2.

#include <string>
#include <vector>

#include "fuzz/check.h"
#include "pkg/flag/flag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravelin;
  std::string_view in = fuzz::AsText(data, size);
  std::vector<std::string> parts;
  while (true) {
    const size_t nul = in.find('\0');
    parts.emplace_back(in.substr(0, nul));
    if (nul == std::string_view::npos) break;
    in.remove_prefix(nul + 1);
  }
  flag::FlagSet flags("ravelin");
  std::string conf;
  bool debug = false;
  std::string name;
  flags.String(&conf, "conf", parts[0], "config path, eg: -conf /data/conf");
  flags.Bool(&debug, "debug", false, "debug mode, eg: -debug true");
  flags.String(&name, "name", "", "");
  const std::vector<std::string> args(parts.begin() + 1, parts.end());
  if (auto parsed = flags.Parse(args); !parsed) {
    const flag::EarlyExit exit = flag::ExitFor(flags, parsed.error());
    fuzz::Require(exit.status == (parsed.error().Is(flag::ErrHelp()) ? 0 : 2),
                  "help exits 0, a fault 2", exit.message);
    fuzz::Require(exit.message.ends_with(flags.Usage()), "an early exit shows the usage",
                  exit.message);
  }
  return 0;
}
