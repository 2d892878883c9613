#pragma once
// Command-line flags with the single-dash convention: "-name" or "--name", values as
// "-name=value" or "-name value" (text flags only), a bare boolean switches it on, parsing
// stops at the first non-flag or after "--", and the last of repeated flags wins.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "pkg/errors/error.h"

namespace ravelin::flag {

// Returned by Parse for -h and -help when no flag of that name is declared.
const Error& ErrHelp();

class FlagSet {
 public:
  // `program` is the program path as invoked; the usage text names it.
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // Declares a text flag; `*target` takes `def` now and each value given later.
  void String(std::string* target, std::string_view name, std::string def, std::string usage);
  // Declares a boolean flag; `*target` takes `def` now and each value given later.
  void Bool(bool* target, std::string_view name, bool def, std::string usage);
  // Leaves the declared flag `name` out of the usage text; it parses as any other. The usage
  // text stays what operators and scripts know while flags of later tools are added.
  void Hide(std::string_view name);

  // Parses the arguments after the program path. Fails with ErrHelp() for -h/-help, or with
  // the fault line ("flag provided but not defined: -x", ...).
  Result<void> Parse(std::span<const std::string> args);

  // "Usage of <program>:" and one entry per flag not hidden, in name order.
  std::string Usage() const;

 private:
  struct Flag {
    std::variant<std::string*, bool*> target;
    std::string def;  // printed form of the default
    std::string usage;
    bool hidden = false;
  };
  // Parses the argument at `args[*i]`; false when parsing stops there.
  Result<bool> ParseOne(std::span<const std::string> args, size_t* i);

  std::string program_;
  std::map<std::string, Flag, std::less<>> flags_;
};

// How the process ends when parsing fails: what goes to standard error, and the status.
struct EarlyExit {
  int status;
  std::string message;
};
// For ErrHelp(): the usage text and status 0; for a fault: its line, the usage text and
// status 2.
EarlyExit ExitFor(const FlagSet& flags, const Error& parse_error);

}  // namespace ravelin::flag
