#include "pkg/contrib/logging/stacktrace.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace ravelin::logging {
namespace {

struct Frame {
  uintptr_t pc;
  std::string function;
  std::string file;
  int line;
};

void IgnoreError(void*, const char*, int) {}

backtrace_state* State() {
  // Made once: it caches the debug information it has read.
  static backtrace_state* state = backtrace_create_state(nullptr, 1, IgnoreError, nullptr);
  return state;
}

std::string Demangle(const char* name) {
  if (name == nullptr) return std::string();
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (plain == nullptr) return name;
  std::string out(plain);
  std::free(plain);
  return out;
}

int AddFrame(void* data, uintptr_t pc, const char* file, int line, const char* function) {
  if (pc == UINTPTR_MAX) return 0;
  static_cast<std::vector<Frame>*>(data)->push_back(
      {pc, Demangle(function), file == nullptr ? std::string() : file, line});
  return 0;
}

void SetSymbol(void* data, uintptr_t, const char* symbol, uintptr_t, uintptr_t) {
  if (symbol != nullptr) static_cast<Frame*>(data)->function = Demangle(symbol);
}

// The debug information names a function that was not inlined by its bare name at times;
// the symbol table has its full name. An inlined frame shares its pc with the function it
// was inlined into, whose symbol that is, so only the last frame of a pc is renamed.
void NameFromSymbols(backtrace_state* state, std::vector<Frame>& frames) {
  for (size_t i = 0; i < frames.size(); ++i) {
    if (i + 1 < frames.size() && frames[i + 1].pc == frames[i].pc) continue;
    backtrace_syminfo(state, frames[i].pc, SetSymbol, IgnoreError, &frames[i]);
  }
}

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string CaptureStackTrace(const std::source_location& from) {
  std::vector<Frame> frames;
  if (backtrace_state* state = State()) {
    backtrace_full(state, 0, AddFrame, IgnoreError, &frames);
    NameFromSymbols(state, frames);
  }
  size_t start = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (!frames[i].file.empty() && frames[i].line == static_cast<int>(from.line()) &&
        BaseName(frames[i].file) == BaseName(from.file_name())) {
      start = i;
      break;
    }
  }
  std::string out;
  for (size_t i = start; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    if (i > start) out += '\n';
    if (f.function.empty()) {
      fmt::format_to(std::back_inserter(out), "{:#x}", f.pc);
    } else {
      out += f.function;
    }
    if (f.file.empty()) {
      out += "\n\t??:0";
    } else {
      fmt::format_to(std::back_inserter(out), "\n\t{}:{}", f.file, f.line);
    }
  }
  return out;
}

}  // namespace ravelin::logging
