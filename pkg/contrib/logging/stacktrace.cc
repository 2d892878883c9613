#include "pkg/contrib/logging/stacktrace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <fmt/format.h>
#include <malloc.h>
#include <unwind.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>

#include "pkg/contrib/logging/program_symbols.h"

namespace ravelin::logging {
namespace {

// This program's tables, read by the first trace on its own thread: that trace takes some tens
// of milliseconds more, once, and a process that never writes one does not keep the megabytes
// they take resident from start-up. Traces taken meanwhile wait for them. Never freed: a trace may
// be taken at any moment until the process ends.
const ProgramSymbols* ProgramTables() {
  static const ProgramSymbols* const tables = [] {
    auto symbols = ProgramSymbols::ReadSelf();
    // Reading took several times the tables' size in buffers, now free; give them back.
    malloc_trim(0);
    return symbols ? new ProgramSymbols(std::move(*symbols)) : nullptr;
  }();
  return tables;
}

struct Frame {
  uintptr_t pc;      // as the unwinder gives it: mostly a return address
  uintptr_t lookup;  // inside the instruction that the frame is executing
};

struct Frames {
  static constexpr size_t kMost = 128;
  Frame frame[kMost];
  size_t count = 0;
};

_Unwind_Reason_Code AddFrame(_Unwind_Context* context, void* data) {
  auto* frames = static_cast<Frames*>(data);
  int before_instruction = 0;
  uintptr_t pc = _Unwind_GetIPInfo(context, &before_instruction);
  if (pc == 0 || frames->count == Frames::kMost) return _URC_END_OF_STACK;
  frames->frame[frames->count++] = {pc, before_instruction ? pc : pc - 1};
  return _URC_NO_REASON;
}

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Answers that cost microseconds each and are asked for again and again, since the same few
// statements log from the same few call paths: the name of the function at an address, and
// whether a function holds a statement. A hash picks a set of a few slots, where a newer answer
// replaces the oldest: with one slot per hash, two frames of one trace whose hashes met would
// replace each other's answer at every trace, whichever build put their functions there.
template <typename Key, typename Value>
class RecentAnswers {
 public:
  template <typename Work>
  Value Get(const Key& key, size_t hash, Work work) {
    Set& set = sets_[hash % sets_.size()];
    {
      std::lock_guard lock(mu_);
      for (const Slot& slot : set.slots) {
        if (slot.filled && slot.key == key) return slot.value;
      }
    }
    Value value = work();
    std::lock_guard lock(mu_);
    set.slots[set.oldest] = {true, key, value};
    set.oldest = (set.oldest + 1) % set.slots.size();
    return value;
  }

 private:
  struct Slot {
    bool filled = false;
    Key key{};
    Value value{};
  };
  struct Set {
    std::array<Slot, 4> slots;
    size_t oldest = 0;
  };
  std::mutex mu_;
  std::array<Set, 64> sets_;
};

std::string Demangled(const char* name) {
  if (name == nullptr) return std::string();
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = plain == nullptr ? name : plain;
  std::free(plain);
  return out;
}

// Functions in the program are named from its symbol table, those in shared libraries from
// their dynamic symbol tables, which are in memory already (but searched one symbol after
// another). Empty when unknown.
std::string FunctionName(const ProgramSymbols* symbols, uintptr_t pc) {
  if (symbols != nullptr && symbols->Contains(pc)) {
    return Demangled(symbols->FunctionAt(pc).c_str());
  }
  Dl_info info;
  return ::dladdr(reinterpret_cast<void*>(pc), &info) != 0 ? Demangled(info.dli_sname)
                                                           : std::string();
}

// The function's name (its address when unknown), then a tab, the source path, a colon and
// the line ("??:0" when unknown).
void AppendFrame(std::string& out, const ProgramSymbols* symbols, const Frame& frame,
                 std::optional<SourceLine> line) {
  static auto* names = new RecentAnswers<uintptr_t, std::string>();
  // Until the program's tables are read, its frames have no final name.
  std::string name = symbols == nullptr ? FunctionName(symbols, frame.lookup)
                                        : names->Get(frame.lookup, frame.lookup / 4, [&] {
                                            return FunctionName(symbols, frame.lookup);
                                          });
  if (name.empty()) {
    fmt::format_to(std::back_inserter(out), "{:#x}", frame.pc);
  } else {
    out += name;
  }
  if (!line && symbols != nullptr) line = symbols->LineAt(frame.lookup);
  if (line) {
    fmt::format_to(std::back_inserter(out), "\n\t{}:{}", line->file, line->line);
  } else {
    out += "\n\t??:0";
  }
}

// Whether the function at `pc` holds the statement at `from`: the first frame that does is the
// statement's, even where the logging call was inlined into it.
bool HoldsStatement(const ProgramSymbols& symbols, uintptr_t pc, const std::source_location& from) {
  static auto* answers =
      new RecentAnswers<std::tuple<uint64_t, const char*, uint_least32_t>, bool>();
  uint64_t function = symbols.FunctionStart(pc);
  if (function == 0) return false;
  // A source location's file name is the same text for every call from the statement.
  return answers->Get({function, from.file_name(), from.line()}, function / 16 + from.line(), [&] {
    return symbols.FunctionHasLine(pc, BaseName(from.file_name()), static_cast<int>(from.line()));
  });
}

}  // namespace

std::string CaptureStackTrace(const std::source_location& from) {
  Frames frames;
  _Unwind_Backtrace(AddFrame, &frames);
  const ProgramSymbols* symbols = ProgramTables();

  size_t start = 0;
  std::optional<SourceLine> statement;
  if (symbols != nullptr && from.line() != 0) {
    for (size_t i = 0; i < frames.count && !statement; ++i) {
      if (HoldsStatement(*symbols, frames.frame[i].lookup, from)) {
        start = i;
        statement = SourceLine{from.file_name(), static_cast<int>(from.line())};
      }
    }
  }
  std::string out;
  for (size_t i = start; i < frames.count; ++i) {
    if (i > start) out += '\n';
    AppendFrame(out, symbols, frames.frame[i], i == start ? statement : std::nullopt);
  }
  return out;
}

}  // namespace ravelin::logging
