/*
 * Checks ProgramSymbols from two sides: against the running test executable, where a real compiler
 * and linker wrote the tables, and against tiny ELF files built byte by byte, where each row and
 * symbol is known. For the built files, opcode helpers give a line program, UnitV4 or UnitV5 wraps
 * it in a unit header, Elf adds symbols and section headers, and the fixture writes the result to
 * disk and reads it back. Lookups in the running program take run-time addresses, so its load bias
 * matters; the built files are read with bias 0, and their addresses are used as they stand.
 */
#include "pkg/contrib/logging/program_symbols.h"

#include <cxxabi.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/fsys/testing/temp_dir.h"

namespace ravelin::logging {
namespace {

// __cxa_demangle returns a buffer from malloc that the caller must free, or null when the name
// can't be demangled. In that case the name comes back unchanged, so a failed comparison still
// shows it; free accepts the null.
std::string Demangled(const char* name) {
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = plain == nullptr ? name : plain;
  std::free(plain);
  return out;
}

[[gnu::noinline]] void Known() { asm volatile(""); }

// Must stay out of line: inlined, the builtin would give the return address of the caller's own
// frame instead of the place in the caller just after this call.
[[gnu::noinline]] uintptr_t ReturnAddress() {
  return reinterpret_cast<uintptr_t>(__builtin_return_address(0));
}

TEST(ProgramSymbolsTest, NamesAndLinesOfThisProgram) {
  auto self = ProgramSymbols::ReadSelf();
  ASSERT_TRUE(self.has_value()) << self.error().Text();
  const auto known = reinterpret_cast<uintptr_t>(&Known);
  EXPECT_TRUE(self->Contains(known));
  ASSERT_NE(self->FunctionAt(known), "");
  EXPECT_EQ(Demangled(self->FunctionAt(known).c_str()),
            "ravelin::logging::(anonymous namespace)::Known()");
  // FunctionStart answers with a link-time address while &Known is a run-time one, so the bias has
  // to come off before the two can be equal.
  EXPECT_EQ(self->FunctionStart(known), known - ProgramSymbols::SelfBias());

  // The instruction before a return address is the call, on the line that makes it.
  const auto [call, line] = std::pair(ReturnAddress() - 1, int(__LINE__));
  auto at = self->LineAt(call);
  ASSERT_TRUE(at.has_value());
  EXPECT_TRUE(at->file.ends_with("/program_symbols_test.cc")) << at->file;
  EXPECT_EQ(at->line, line);
  EXPECT_TRUE(self->FunctionHasLine(call, "program_symbols_test.cc", line));
  EXPECT_FALSE(self->FunctionHasLine(call, "other_test.cc", line));
  EXPECT_FALSE(self->FunctionHasLine(call, "program_symbols_test.cc", line + 10000));
  EXPECT_FALSE(self->FunctionHasLine(known, "program_symbols_test.cc", line));

  // A shared library's code and the stack are not the program's.
  const int local = 0;
  for (uintptr_t outside : {reinterpret_cast<uintptr_t>(&std::free),
                            reinterpret_cast<uintptr_t>(&local), uintptr_t{0}}) {
    EXPECT_FALSE(self->Contains(outside));
    EXPECT_EQ(self->FunctionAt(outside), "");
    EXPECT_EQ(self->FunctionStart(outside), 0u);
    EXPECT_FALSE(self->LineAt(outside).has_value());
    EXPECT_FALSE(self->FunctionHasLine(outside, "program_symbols_test.cc", line));
  }
}

// /proc/self/exe leads to the file the process was started from, whatever the working directory or
// argv[0].
std::string ThisProgram() { return fsys::testing::ReadFile("/proc/self/exe"); }

TEST(ProgramSymbolsTest, FilesThatAreNoUsableElfAreRefused) {
  fsys::testing::TempDir dir;
  const std::string self = ThisProgram();
  ASSERT_GT(self.size(), sizeof(Elf64_Ehdr));
  // Only the file header is kept, so its section header offset points past the end. The case still
  // expects the complaint about the class, which means the identification bytes are checked before
  // the section headers are looked for.
  std::string elf32 = self.substr(0, sizeof(Elf64_Ehdr));
  elf32[EI_CLASS] = ELFCLASS32;
  struct Case {
    std::string name;
    std::string content;
    std::string error;
  };
  const Case cases[] = {
      {"empty", "", "not an ELF file"},
      {"script", "#!/bin/sh\nexit 0\n", "not an ELF file"},
      {"elf32", elf32, "not a 64-bit little-endian ELF file"},
      // The section headers stand at the end of the file.
      {"truncated", self.substr(0, self.size() / 2), "ELF section headers out of bounds"},
  };
  // Each case gets a file of its own name, and the expected message starts with that path.
  for (const Case& c : cases) {
    const std::string path = dir.Join(c.name);
    fsys::testing::WriteFile(path, c.content);
    auto read = ProgramSymbols::Read(path, 0);
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error().Text(), path + ": " + c.error);
  }
  auto missing = ProgramSymbols::Read(dir.Join("missing"), 0);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "open " + dir.Join("missing") + ": no such file or directory");
}

TEST(ProgramSymbolsTest, DamagedTablesAreReadWithinBounds) {
  // Random bytes anywhere between the file header and the section headers: in the symbol and
  // string tables, the line programs, their strings. Any answer will do, as long as reading
  // and looking up stay within bounds (which the address sanitizer checks).
  fsys::testing::TempDir dir;
  const std::string self = ThisProgram();
  Elf64_Ehdr eh;
  ASSERT_GT(self.size(), sizeof eh);
  std::memcpy(&eh, self.data(), sizeof eh);
  ASSERT_LT(eh.e_shoff, self.size());
  const auto known = reinterpret_cast<uintptr_t>(&Known);
  const uintptr_t call = ReturnAddress() - 1;

  // A fixed seed makes the same executable suffer the same damage on each run, so a failure can be
  // repeated.
  std::mt19937_64 random(17);
  for (int round = 0; round < 8; ++round) {
    std::string damaged = self;
    for (int i = 0; i < 4000; ++i) {
      // The offset runs from sizeof eh to e_shoff - 1, which leaves the file header and the
      // section headers whole. This relies on the section headers standing after the other
      // contents: with e_shoff equal to sizeof eh the modulus would be zero.
      damaged[sizeof eh + random() % (eh.e_shoff - sizeof eh)] = static_cast<char>(random());
    }
    const std::string path = dir.Join("damaged");
    fsys::testing::WriteFile(path, damaged);
    // Only the headers are needed to read anything at all, and they are whole.
    auto read = ProgramSymbols::Read(path, ProgramSymbols::SelfBias());
    ASSERT_TRUE(read.has_value()) << read.error().Text();
    // The copy is read with this process's bias, so run-time addresses can be looked up in it. The
    // two addresses 1000 bytes away from the call make the lookups walk other damaged rows and
    // symbols as well.
    for (uintptr_t pc : {known, call, call + 1000, call - 1000}) {
      (void)read->FunctionAt(pc);
      (void)read->LineAt(pc);
      (void)read->FunctionHasLine(pc, "program_symbols_test.cc", 42);
    }
  }
}

// Bytes as a little-endian machine stores them, and the LEB128 numbers of DWARF.
class Bytes {
 public:
  Bytes& U8(uint8_t v) {
    out_ += static_cast<char>(v);
    return *this;
  }
  Bytes& U16(uint16_t v) { return Fixed(v, 2); }
  Bytes& U32(uint32_t v) { return Fixed(v, 4); }
  Bytes& U64(uint64_t v) { return Fixed(v, 8); }
  // Seven bits a byte, lowest first, with the top bit set on each byte but the last: 300 becomes
  // 0xac 0x02. The loop tests at its end so that 0 still gives one byte.
  Bytes& Uleb(uint64_t v) {
    do {
      uint8_t b = v & 0x7f;
      v >>= 7;
      U8(v != 0 ? b | 0x80 : b);
    } while (v != 0);
    return *this;
  }
  // Stops once the remaining bits only repeat the sign bit (0x40) of the byte just taken. So -5 is
  // the single byte 0x7b, but 64 needs 0xc0 0x00, since 0x40 alone would be read as -64.
  Bytes& Sleb(int64_t v) {
    for (;;) {
      uint8_t b = v & 0x7f;
      v >>= 7;
      bool done = (v == 0 && (b & 0x40) == 0) || (v == -1 && (b & 0x40) != 0);
      U8(done ? b : b | 0x80);
      if (done) return *this;
    }
  }
  Bytes& Str(std::string_view s) {
    out_.append(s);
    out_ += '\0';
    return *this;
  }
  Bytes& Raw(std::string_view s) {
    out_.append(s);
    return *this;
  }
  const std::string& str() const { return out_; }
  size_t size() const { return out_.size(); }

 private:
  // Shifts the value out lowest byte first, so the result doesn't depend on the host's byte order:
  // U16(0x1000) gives 0x00 0x10.
  Bytes& Fixed(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  std::string out_;
};

// Line program opcodes.
std::string SetAddress(uint64_t a) { return Bytes().U8(0).Uleb(9).U8(2).U64(a).str(); }
// Extended opcodes are a 0, a length and then the opcode itself. The length counts the opcode
// byte: 1 here, and 9 in SetAddress for the opcode and its eight address bytes.
std::string EndSequence() { return Bytes().U8(0).Uleb(1).U8(1).str(); }
// The operand counts instructions of the header's minimum length; Common sets that to 1, so n is
// in bytes.
std::string AdvancePc(uint64_t n) { return Bytes().U8(2).Uleb(n).str(); }
std::string AdvanceLine(int64_t n) { return Bytes().U8(3).Sleb(n).str(); }
std::string SetFile(uint64_t f) { return Bytes().U8(4).Uleb(f).str(); }
// Appends a row with the current address, file and line. The advance and set helpers only change
// that state, so without a Copy after them their values reach no row, except for the address,
// which EndSequence uses for its closing row.
std::string Copy() { return Bytes().U8(1).str(); }

// The part of a line program header that both versions share: instruction length 1, line
// base -5, line range 14, opcode base 13 and the standard opcodes' operand counts.
Bytes Common(int version) {
  Bytes b;
  b.U8(1);
  // The maximum number of operations per instruction, a field that exists only from version 4 on.
  if (version >= 4) b.U8(1);
  b.U8(1).U8(static_cast<uint8_t>(-5)).U8(14).U8(13);
  // Opcode base 13 means that opcodes 1 to 12 are standard ones, hence twelve counts. A reader
  // that skips an opcode by its count depends on them.
  for (uint8_t n : {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1}) b.U8(n);
  return b;
}

// A DWARF 5 unit: directory and file tables as given, then the program.
std::string UnitV5(std::string_view tables, std::string_view program) {
  Bytes header = Common(5);
  header.Raw(tables);
  Bytes body;
  // The header length counts from just after itself to the first byte of the program, so the
  // header is built first and then measured. The two bytes after the version are the address size
  // and the segment selector size, which version 4 lacks.
  body.U16(5).U8(8).U8(0).U32(static_cast<uint32_t>(header.size())).Raw(header.str()).Raw(program);
  // The unit length leaves out its own four bytes. A reader finds the next unit by it, even when
  // the contents make no sense.
  return Bytes().U32(static_cast<uint32_t>(body.size())).Raw(body.str()).str();
}

// DWARF 5 tables: the directory "/src", and `files` in it, numbered from 0.
std::string TablesV5(const std::vector<std::string>& files) {
  Bytes t;
  // One format pair (content type 1, the path, in form 0x08, an inline string), then the number of
  // directories, then the entries.
  t.U8(1).Uleb(1).Uleb(0x08).Uleb(1).Str("/src");                    // path as a string
  // Two pairs describe each file: its path inline, and its directory index (type 2) as a ULEB128
  // number (form 0x0f). The loop gives each file index 0, which is "/src".
  t.U8(2).Uleb(1).Uleb(0x08).Uleb(2).Uleb(0x0f).Uleb(files.size());  // path, directory
  for (const std::string& f : files) t.Str(f).Uleb(0);
  return t.str();
}

// A DWARF 4 unit: `files` in the directory "/src4", numbered from 1.
std::string UnitV4(const std::vector<std::string>& files, std::string_view program) {
  Bytes header = Common(4);
  // The empty string ends the directory list. Listed directories count from 1 in version 4, as 0
  // means the compilation directory, so the files below name directory 1; their two zeros are time
  // and length.
  header.Str("/src4").U8(0);
  for (const std::string& f : files) header.Str(f).Uleb(1).Uleb(0).Uleb(0);
  header.U8(0);
  Bytes body;
  body.U16(4).U32(static_cast<uint32_t>(header.size())).Raw(header.str()).Raw(program);
  return Bytes().U32(static_cast<uint32_t>(body.size())).Raw(body.str()).str();
}

struct Symbol {
  std::string name;
  uint64_t address;
  uint64_t size;
};

// The code of the files below: [kCode, kCode + kCodeSize).
constexpr uint64_t kCode = 0x1000;
constexpr uint64_t kCodeSize = 0x10000;

// A 64-bit ELF file with its code where kCode says, `line` as its line table and `symbols`
// as its functions.
std::string Elf(std::string_view line, const std::vector<Symbol>& symbols = {}) {
  // String tables start with a zero byte so that offset 0 is the empty name. The symbol table
  // likewise starts with an all-zero entry, which the format reserves.
  Bytes strtab;
  strtab.U8(0);
  std::string symtab(sizeof(Elf64_Sym), '\0');
  for (const Symbol& sym : symbols) {
    Elf64_Sym e{};
    // Taken before the name is appended below, so it is the offset at which the name will start.
    e.st_name = static_cast<uint32_t>(strtab.size());
    e.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_FUNC);
    e.st_shndx = 1;
    e.st_value = sym.address;
    e.st_size = sym.size;
    symtab.append(reinterpret_cast<const char*>(&e), sizeof e);
    strtab.Str(sym.name);
  }
  // The section headers below refer to these names by offset. After the leading zero, ".text" is
  // at 1, ".debug_line" at 1 + 6 = 7, ".symtab" at 7 + 12 = 19, ".strtab" at 19 + 8 = 27 and
  // ".shstrtab" at 27 + 8 = 35. A changed name moves all that follow it.
  const std::string names = Bytes()
                                .U8(0)
                                .Str(".text")
                                .Str(".debug_line")
                                .Str(".symtab")
                                .Str(".strtab")
                                .Str(".shstrtab")
                                .str();
  // Leaves room for the file header, which is written last, once the offset of the section headers
  // is known.
  std::string file(sizeof(Elf64_Ehdr), '\0');
  auto place = [&file](std::string_view data) {
    uint64_t offset = file.size();
    file.append(data);
    return offset;
  };
  const uint64_t line_at = place(line), symtab_at = place(symtab), strtab_at = place(strtab.str()),
                 names_at = place(names);
  // Rounds up to a multiple of 8, the alignment of Elf64_Shdr: 61 becomes 64, and 64 stays.
  file.resize((file.size() + 7) / 8 * 8);
  // The order fixes the indexes used elsewhere: the symbols' st_shndx 1 is .text, the symbol
  // table's link 4 is its string table, and e_shstrndx 5 is the table of section names. The code
  // section is SHT_NOBITS: it has an address range but no bytes in the file. The 1 after the link
  // is the index of the first symbol that isn't local.
  const Elf64_Shdr headers[] = {
      {},
      {1, SHT_NOBITS, SHF_ALLOC | SHF_EXECINSTR, kCode, 0, kCodeSize, 0, 0, 16, 0},
      {7, SHT_PROGBITS, 0, 0, line_at, line.size(), 0, 0, 1, 0},
      {19, SHT_SYMTAB, 0, 0, symtab_at, symtab.size(), 4, 1, 8, sizeof(Elf64_Sym)},
      {27, SHT_STRTAB, 0, 0, strtab_at, strtab.size(), 0, 0, 1, 0},
      {35, SHT_STRTAB, 0, 0, names_at, names.size(), 0, 0, 1, 0},
  };
  Elf64_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_DYN;
  eh.e_machine = EM_X86_64;
  eh.e_version = EV_CURRENT;
  eh.e_ehsize = sizeof eh;
  eh.e_shoff = file.size();
  eh.e_shentsize = sizeof(Elf64_Shdr);
  eh.e_shnum = std::size(headers);
  eh.e_shstrndx = 5;
  file.append(reinterpret_cast<const char*>(headers), sizeof headers);
  std::memcpy(file.data(), &eh, sizeof eh);
  return file;
}

class LineTableTest : public ::testing::Test {
 protected:
  // Each call writes the same file again, and a ProgramSymbols reads function names from the file
  // it holds open, so be done with one result before asking for the next.
  Result<ProgramSymbols> Read(const std::string& elf) {
    fsys::testing::WriteFile(dir_.Join("prog"), elf);
    return ProgramSymbols::Read(dir_.Join("prog"), 0);
  }
  // "file:line", or "none".
  static std::string LineAt(const ProgramSymbols& p, uintptr_t pc) {
    auto line = p.LineAt(pc);
    return line ? std::string(line->file) + ":" + std::to_string(line->line) : "none";
  }

  fsys::testing::TempDir dir_;
};

TEST_F(LineTableTest, ARowCoversItsAddressesUntilTheNextRow) {
  // Both versions number files differently; the program is the same.
  const std::string program = SetAddress(0x1000) + AdvanceLine(9) + Copy() + AdvancePc(4) +
                              AdvanceLine(2) + Copy() + SetFile(2) + AdvancePc(4) + Copy() +
                              AdvancePc(4) + EndSequence();
  struct Case {
    std::string unit;
    std::string dir;
  };
  // The file register starts at 1. Version 5 counts files from 0, so main.cc takes the unused
  // number 0, and 1 and 2 mean a.cc and b.cc in both versions.
  const Case cases[] = {
      {UnitV5(TablesV5({"main.cc", "a.cc", "b.cc"}), program), "/src"},
      {UnitV4({"a.cc", "b.cc"}, program), "/src4"},
  };
  for (const Case& c : cases) {
    auto p = Read(Elf(c.unit));
    ASSERT_TRUE(p.has_value()) << p.error().Text();
    const std::pair<uintptr_t, std::string> want[] = {
        {0x0fff, "none"},
        {0x1000, c.dir + "/a.cc:10"},
        {0x1003, c.dir + "/a.cc:10"},
        {0x1004, c.dir + "/a.cc:12"},
        {0x1008, c.dir + "/b.cc:12"},
        {0x100b, c.dir + "/b.cc:12"},
        {0x100c, "none"},
    };
    for (const auto& [pc, line] : want) EXPECT_EQ(LineAt(*p, pc), line) << c.dir << " " << pc;
  }
}

TEST_F(LineTableTest, SequencesOfSeveralUnitsAreOrderedByAddress) {
  // Rows use file 1 unless told otherwise, which is the second entry here; naming both entries
  // a.cc keeps the expected path simple.
  const std::string tables = TablesV5({"a.cc", "a.cc"});
  // The sequences come in the order 0x2000, 0x1000, 0x1004, so a binary search works only if the
  // reader sorts them. At 0x1004 the end of one sequence meets the first row of the next, and the
  // row that has a line must win.
  auto p = Read(Elf(
      UnitV5(tables, SetAddress(0x2000) + AdvanceLine(19) + Copy() + AdvancePc(4) + EndSequence()) +
      UnitV5(tables, SetAddress(0x1000) + AdvanceLine(9) + Copy() + AdvancePc(4) + EndSequence() +
                         SetAddress(0x1004) + AdvanceLine(4) + Copy() + AdvancePc(4) +
                         EndSequence())));
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  EXPECT_EQ(LineAt(*p, 0x1000), "/src/a.cc:10");
  EXPECT_EQ(LineAt(*p, 0x1004), "/src/a.cc:5");  // a sequence that starts where one ended
  EXPECT_EQ(LineAt(*p, 0x1008), "none");
  EXPECT_EQ(LineAt(*p, 0x2003), "/src/a.cc:20");
}

TEST_F(LineTableTest, TheLastRowOfAnAddressCoversItAndTheOthersTellTheFunctionsLines) {
  // Line 10 calls an inlined function whose code, from line 40 of b.cc, starts at once.
  auto p = Read(Elf(UnitV5(TablesV5({"a.cc", "a.cc", "b.cc"}),
                           SetAddress(0x1000) + AdvanceLine(9) + Copy() + SetFile(2) +
                               AdvanceLine(30) + Copy() + AdvancePc(8) + EndSequence()),
                    {{"f", 0x1000, 8}, {"g", 0x1008, 8}}));
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  // Both rows are at 0x1000: a.cc:10, then b.cc at 10 + 30 = 40. LineAt gives the later one, while
  // FunctionHasLine below finds both.
  EXPECT_EQ(LineAt(*p, 0x1004), "/src/b.cc:40");
  EXPECT_EQ(p->FunctionAt(0x1004), "f");
  EXPECT_EQ(p->FunctionAt(0x100f), "g");
  // g covers [0x1008, 0x1010), so 0x100f is its last byte and 0x1010 belongs to no function,
  // although it is still within the code section.
  EXPECT_EQ(p->FunctionAt(0x1010), "");
  EXPECT_TRUE(p->FunctionHasLine(0x1004, "a.cc", 10));
  EXPECT_TRUE(p->FunctionHasLine(0x1004, "b.cc", 40));
  EXPECT_FALSE(p->FunctionHasLine(0x1004, "a.cc", 40));
  EXPECT_FALSE(p->FunctionHasLine(0x1008, "a.cc", 10));  // g has no code from it
}

TEST_F(LineTableTest, DamagedProgramsAreLeftOutAndTheOthersRead) {
  const std::string tables = TablesV5({"a.cc", "a.cc"});
  const std::string before =
      UnitV5(tables, SetAddress(0x3000) + AdvanceLine(6) + Copy() + AdvancePc(4) + EndSequence());
  const std::string after =
      UnitV5(tables, SetAddress(0x4000) + AdvanceLine(8) + Copy() + AdvancePc(4) + EndSequence());
  const std::string good = SetAddress(0x1010) + AdvanceLine(9) + Copy() + AdvancePc(4);
  struct Case {
    const char* name;
    std::string unit;
    bool after_read;  // whether the unit after the damaged one can still be found
  };
  // The first case declares no format pairs but 2^62 entries: each entry takes no bytes, so
  // running out of data can't end a loop over them. The case of huge lines has its rows at 0x5000,
  // which isn't looked up; it is there to drive the line arithmetic to its limits.
  const Case cases[] = {
      {"countless entries without a form",
       UnitV5(Bytes().U8(0).Uleb(uint64_t{1} << 62).str() + tables, good + EndSequence()), true},
      {"an unknown form",
       UnitV5(Bytes().U8(1).Uleb(1).Uleb(0x7f).Uleb(1).U8(0).str() + tables, good + EndSequence()),
       true},
      {"an address going backwards",
       UnitV5(tables, good + SetAddress(0x1008) + AdvanceLine(1) + Copy() + AdvancePc(0x100) +
                          EndSequence()),
       true},
      {"a sequence without its end", UnitV5(tables, good), true},
      {"an address outside the code",
       UnitV5(tables, good + SetAddress(kCode + kCodeSize) + Copy() + EndSequence()), true},
      {"lines beyond any number",
       UnitV5(tables, SetAddress(0x5000) + AdvanceLine(INT64_MAX) + Copy() +
                          AdvanceLine(INT64_MAX) + Copy() + AdvanceLine(INT64_MIN) + Copy() +
                          AdvancePc(4) + EndSequence()),
       true},
      {"a header longer than the unit", Bytes().U32(8).U16(5).U8(8).U8(0).U32(1000).str(), true},
      {"a unit longer than the section", Bytes().U32(1000).U16(5).str(), false},
  };
  for (const Case& c : cases) {
    auto p = Read(Elf(before + c.unit + after));
    ASSERT_TRUE(p.has_value()) << p.error().Text();
    EXPECT_EQ(LineAt(*p, 0x1010), "none") << c.name;
    EXPECT_EQ(LineAt(*p, 0x3000), "/src/a.cc:7") << c.name;
    // The next unit is found through the damaged one's length. That length is right in each case
    // but the last, where 1000 bytes reach past the section's end and leave no place to go on
    // from.
    EXPECT_EQ(LineAt(*p, 0x4000), c.after_read ? "/src/a.cc:9" : "none") << c.name;
  }
}

}  // namespace
}  // namespace ravelin::logging
