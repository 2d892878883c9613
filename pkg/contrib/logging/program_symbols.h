#pragma once
// The function names and source lines of a program's own code, read once from its executable
// file: the symbol table (local functions too, which the dynamic symbol table lacks) and the
// DWARF line table, kept compact (a few bytes per row). Nothing else of the debug information
// is read, and nothing of the shared libraries'. The names stay in the file, which stays
// open: a name is read from it when asked for, and none is kept in memory.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/error.h"

namespace ravelin::logging {

struct SourceLine {
  // The path as the compiler was given it: its directory joined to its name.
  std::string_view file;
  int line = 0;
};

class ProgramSymbols {
 public:
  // Reads the 64-bit little-endian ELF file at `path`, whose code runs `bias` bytes above its
  // link-time addresses. A file without a symbol table or a line table (or with compressed
  // debug sections) gives an object that knows less; a damaged one never reads out of bounds.
  static Result<ProgramSymbols> Read(const std::string& path, uintptr_t bias);
  // Reads this process's own executable.
  static Result<ProgramSymbols> ReadSelf();
  // How far above its link-time addresses this process's own executable is loaded.
  static uintptr_t SelfBias();

  // Whether `pc` (a run-time address) lies in the file's code.
  bool Contains(uintptr_t pc) const;
  // The mangled name of the function that holds `pc`; empty when unknown.
  std::string FunctionAt(uintptr_t pc) const;
  // The link-time start of the function that holds `pc`, which names it; 0 when unknown.
  uint64_t FunctionStart(uintptr_t pc) const;
  // The source line of the instruction at `pc`.
  std::optional<SourceLine> LineAt(uintptr_t pc) const;
  // Whether the function that holds `pc` has code from line `line` of a file named `base_name`
  // (the last component of its path); inlined code counts. Walks the function's rows.
  bool FunctionHasLine(uintptr_t pc, std::string_view base_name, int line) const;

 private:
  struct Function {
    uint64_t start;
    uint64_t size;
    uint32_t name;  // offset in the string table
  };

  // A row of the line table: the address as an offset from code_start_. Of the rows of one
  // address the last covers it; a row whose file is kNoFile ends a sequence, so the addresses
  // from there to the next row have no line.
  struct Row {
    uint32_t address;
    uint32_t line;
    uint16_t file;
  };
  static constexpr uint16_t kNoFile = UINT16_MAX;
  // Longer names are not read (the longest in this program is a few thousand bytes).
  static constexpr size_t kMaxName = size_t{1} << 16;
  // Rows are stored as deltas from the row before, a few bytes each; every kBlock-th row starts
  // a block, encoded from zero, whose address and place blocks_ keep for a binary search.
  static constexpr size_t kBlock = 32;
  struct Block {
    uint32_t address;
    uint32_t data;  // offset in rows_
  };

  ProgramSymbols() = default;
  void AddRow(const Row& row);
  // Calls `fn` with the rows from the last block that starts at or before `address`, in order,
  // while it returns true.
  template <typename Fn>
  void ForRowsFrom(uint32_t address, Fn fn) const;
  const Function* FunctionFor(uint64_t address) const;

  uintptr_t bias_ = 0;
  uint64_t code_start_ = 0;  // link-time bounds of the executable sections
  uint64_t code_end_ = 0;

  std::vector<Function> functions_;  // by start address
  // The file, open; the string table of the names lies at [strtab_begin_, strtab_end_).
  std::shared_ptr<const int> fd_;
  uint64_t strtab_begin_ = 0;
  uint64_t strtab_end_ = 0;

  std::string rows_;
  std::vector<Block> blocks_;
  size_t row_count_ = 0;
  Row last_{};
  std::vector<std::string> files_;
};

}  // namespace ravelin::logging
