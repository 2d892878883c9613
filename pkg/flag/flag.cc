/*
 * Fills the caller's variables from command-line arguments through pointers kept in a map by flag
 * name. Declaring a flag stores its default in the variable at once; Parse then calls ParseOne
 * until the arguments run out, a stop or a failure. Flags must be declared before Parse, and their
 * targets must outlive it. After a failure, ExitFor combines the error with the usage text.
 */
#include "pkg/flag/flag.h"

#include <fmt/format.h>

#include <array>

#include "pkg/text/quote.h"

namespace ravelin::flag {
namespace {

// The boolean spellings accepted after "=", with their values.
Result<bool> ParseBool(std::string_view s) {
  constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  constexpr std::array<std::string_view, 6> kFalse = {"0", "f", "F", "FALSE", "false", "False"};
  for (std::string_view t : kTrue) {
    if (s == t) return true;
  }
  for (std::string_view f : kFalse) {
    if (s == f) return false;
  }
  return Fail("parse error");
}

}  // namespace

const Error& ErrHelp() {
  static const Error kErr("flag: help requested");
  return kErr;
}

void FlagSet::String(std::string* target, std::string_view name, std::string def,
                     std::string usage) {
  *target = def;
  // Declaring a name again replaces its entry: Parse no longer writes to the earlier target, and
  // an earlier Hide is undone.
  flags_.insert_or_assign(std::string(name), Flag{target, std::move(def), std::move(usage)});
}

void FlagSet::Bool(bool* target, std::string_view name, bool def, std::string usage) {
  *target = def;
  flags_.insert_or_assign(std::string(name),
                          Flag{target, def ? "true" : "false", std::move(usage)});
}

Result<void> FlagSet::Parse(std::span<const std::string> args) {
  size_t i = 0;
  while (i < args.size()) {
    auto more = ParseOne(args, &i);
    // Flags read before the fault keep their new values; nothing is rolled back.
    if (!more) return Fail(more.error());
    if (!*more) break;
  }
  return {};
}

// Moves `*i` past what it consumes: one argument for "-conf=x", two for "-conf x", none for a
// non-flag.
Result<bool> FlagSet::ParseOne(std::span<const std::string> args, size_t* i) {
  const std::string& arg = args[*i];
  if (arg.size() < 2 || arg[0] != '-') return false;
  size_t dashes = 1;
  if (arg[1] == '-') {
    if (arg.size() == 2) {
      ++*i;  // "--" ends the flags and is consumed
      return false;
    }
    dashes = 2;
  }
  std::string_view name = std::string_view(arg).substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return Fail(fmt::format("bad flag syntax: {}", arg));
  }
  ++*i;

  std::string_view value;
  bool has_value = false;
  // Splits at the first "=" only, so "-conf=a=b" gives conf the value "a=b". `has_value` tells
  // "-conf=" (an empty value) from "-conf".
  if (size_t eq = name.find('='); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
    has_value = true;
  }

  auto it = flags_.find(name);
  if (it == flags_.end()) {
    // Tested only after the lookup fails, so a declared h or help flag takes precedence.
    if (name == "h" || name == "help") return Fail(ErrHelp());
    return Fail(fmt::format("flag provided but not defined: -{}", name));
  }
  if (bool* const* target = std::get_if<bool*>(&it->second.target)) {
    if (!has_value) {
      **target = true;
      return true;
    }
    auto parsed = ParseBool(value);
    if (!parsed) {
      return Fail(parsed.error().Prefixed(
          fmt::format("invalid boolean value {} for -{}: ", text::Quote(value), name)));
    }
    **target = *parsed;
    return true;
  }
  if (!has_value) {
    // `*i` is already past the flag here, so equality means the flag was the last argument.
    if (*i == args.size()) return Fail(fmt::format("flag needs an argument: -{}", name));
    value = args[(*i)++];  // taken even when it begins with a dash
  }
  *std::get<std::string*>(it->second.target) = std::string(value);
  return true;
}

void FlagSet::Hide(std::string_view name) {
  if (auto it = flags_.find(name); it != flags_.end()) it->second.hidden = true;
}

std::string FlagSet::Usage() const {
  std::string out = fmt::format("Usage of {}:\n", program_);
  for (const auto& [name, flag] : flags_) {
    if (flag.hidden) continue;
    const bool is_text = std::holds_alternative<std::string*>(flag.target);
    out += fmt::format("  -{}{}\n    \t{}", name, is_text ? " string" : "", flag.usage);
    // A default is shown only when it says something: an empty text or a false boolean adds
    // nothing.
    if (is_text && !flag.def.empty()) {
      out += fmt::format(" (default {})", text::Quote(flag.def));
    } else if (!is_text && flag.def == "true") {
      out += " (default true)";
    }
    out += '\n';
  }
  return out;
}

EarlyExit ExitFor(const FlagSet& flags, const Error& parse_error) {
  if (parse_error.Is(ErrHelp())) return {0, flags.Usage()};
  return {2, parse_error.Text() + "\n" + flags.Usage()};
}

}  // namespace ravelin::flag
