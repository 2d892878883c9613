#include "pkg/contrib/logging/program_symbols.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>

#include "pkg/fsys/errno_text.h"

namespace ravelin::logging {
namespace {

// The DWARF numbers that line tables use.
enum : uint8_t {
  DW_LNS_copy = 1,
  DW_LNS_advance_pc = 2,
  DW_LNS_advance_line = 3,
  DW_LNS_set_file = 4,
  DW_LNS_const_add_pc = 8,
  DW_LNS_fixed_advance_pc = 9,
  DW_LNE_end_sequence = 1,
  DW_LNE_set_address = 2,
  DW_LNCT_path = 1,
  DW_LNCT_directory_index = 2,
  DW_FORM_data2 = 0x05,
  DW_FORM_data4 = 0x06,
  DW_FORM_data8 = 0x07,
  DW_FORM_string = 0x08,
  DW_FORM_block = 0x09,
  DW_FORM_data1 = 0x0b,
  DW_FORM_strp = 0x0e,
  DW_FORM_udata = 0x0f,
  DW_FORM_data16 = 0x1e,
  DW_FORM_line_strp = 0x1f,
};

// The whole file, mapped for the time of the reading, and open.
class Mapping {
 public:
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (data_ != nullptr) ::munmap(data_, size_);
    if (fd_ >= 0) ::close(fd_);
  }

  static Result<std::unique_ptr<Mapping>> Open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(fsys::PathError("open", path, errno));
    struct stat st {};
    void* data = MAP_FAILED;
    std::string_view failed;
    int err = 0;
    if (::fstat(fd, &st) != 0) {
      failed = "stat";
      err = errno;
    } else if (st.st_size > 0) {
      data = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (data == MAP_FAILED) {
        failed = "mmap";
        err = errno;
      }
    }
    if (err != 0) {
      ::close(fd);
      return Fail(fsys::PathError(failed, path, err));
    }
    auto m = std::unique_ptr<Mapping>(new Mapping());
    m->fd_ = fd;
    if (data != MAP_FAILED) {
      m->data_ = data;
      m->size_ = static_cast<size_t>(st.st_size);
    }
    return m;
  }

  std::string_view bytes() const {
    return {static_cast<const char*>(data_), data_ == nullptr ? 0 : size_};
  }

  // The file, open, for reading after the mapping is gone: a running program's file cannot be
  // written (ETXTBSY) and an upgrade puts a new file in its place, so what it reads stays as
  // it was mapped. Null when the file is not open; closed when the last holder lets go.
  static std::shared_ptr<const int> TakeFd(std::unique_ptr<Mapping> m) {
    if (m->fd_ < 0) return nullptr;
    auto fd = std::shared_ptr<const int>(new int(std::exchange(m->fd_, -1)), [](const int* p) {
      ::close(*p);
      delete p;
    });
    return fd;
  }

 private:
  Mapping() = default;
  int fd_ = -1;
  void* data_ = nullptr;
  size_t size_ = 0;
};

// Reads little-endian values and LEB128 numbers from a byte range. A read past the end gives
// zeros and leaves the reader failed for good.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  bool ok() const { return ok_; }
  bool empty() const { return pos_ >= data_.size(); }

  uint64_t Fixed(uint64_t n) {
    if (n > 8) {
      Skip(n);
      return 0;
    }
    if (!Have(n)) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t(uint8_t(data_[pos_ + i])) << (8 * i);
    pos_ += n;
    return v;
  }
  uint8_t U8() { return uint8_t(Fixed(1)); }
  uint16_t U16() { return uint16_t(Fixed(2)); }
  uint32_t U32() { return uint32_t(Fixed(4)); }
  uint64_t U64() { return Fixed(8); }

  uint64_t Uleb() {
    uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
      uint8_t b = U8();
      if (!ok_) return 0;
      if (shift < 64) v |= uint64_t(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return v;
    }
  }
  int64_t Sleb() {
    uint64_t v = 0;
    unsigned shift = 0;
    uint8_t b = 0;
    do {
      b = U8();
      if (!ok_) return 0;
      if (shift < 64) v |= uint64_t(b & 0x7f) << shift;
      shift += 7;
    } while (b & 0x80);
    if (shift < 64 && (b & 0x40)) v |= ~uint64_t(0) << shift;
    return int64_t(v);
  }

  std::string_view CString() {
    size_t end = data_.find('\0', pos_);
    if (end == std::string_view::npos) {
      ok_ = false;
      pos_ = data_.size();
      return {};
    }
    std::string_view s = data_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return s;
  }

  void Skip(uint64_t n) {
    if (Have(n)) pos_ += n;
  }
  // A reader over the next `n` bytes, which this one passes over.
  Reader Take(uint64_t n) {
    if (!Have(n)) return Reader(std::string_view());
    Reader r(data_.substr(pos_, n));
    pos_ += n;
    return r;
  }

 private:
  bool Have(uint64_t n) {
    if (ok_ && n <= data_.size() - pos_) return true;
    ok_ = false;
    pos_ = data_.size();
    return false;
  }

  std::string_view data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// The string at `offset` of a string section.
std::string_view StringAt(std::string_view section, uint64_t offset) {
  Reader r(section);
  r.Skip(offset);
  return r.CString();
}

void AppendUleb(std::string& out, uint64_t v) {
  do {
    uint8_t b = v & 0x7f;
    v >>= 7;
    out += char(v != 0 ? b | 0x80 : b);
  } while (v != 0);
}

void AppendSleb(std::string& out, int64_t v) {
  for (;;) {
    uint8_t b = v & 0x7f;
    v >>= 7;  // arithmetic: the sign stays
    bool done = (v == 0 && (b & 0x40) == 0) || (v == -1 && (b & 0x40) != 0);
    out += char(done ? b : b | 0x80);
    if (done) return;
  }
}

struct Sections {
  std::string_view symtab;
  std::string_view strtab;
  std::string_view line;
  std::string_view line_str;
  std::string_view str;
  uint64_t code_start = std::numeric_limits<uint64_t>::max();
  uint64_t code_end = 0;
};

// The contents of a section, empty when it lies outside the file or holds no bytes there.
std::string_view SectionData(std::string_view file, const Elf64_Shdr& sh) {
  if (sh.sh_type == SHT_NOBITS || sh.sh_offset > file.size() ||
      sh.sh_size > file.size() - sh.sh_offset) {
    return {};
  }
  return file.substr(sh.sh_offset, sh.sh_size);
}

Result<Sections> FindSections(std::string_view file) {
  Elf64_Ehdr eh;
  if (file.size() < sizeof eh) return Fail("not an ELF file");
  std::memcpy(&eh, file.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return Fail("not an ELF file");
  if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB) {
    return Fail("not a 64-bit little-endian ELF file");
  }
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shoff > file.size() ||
      eh.e_shnum > (file.size() - eh.e_shoff) / sizeof(Elf64_Shdr)) {
    return Fail("ELF section headers out of bounds");
  }
  std::vector<Elf64_Shdr> headers(eh.e_shnum);
  if (!headers.empty()) {
    std::memcpy(headers.data(), file.data() + eh.e_shoff, headers.size() * sizeof(Elf64_Shdr));
  }
  std::string_view names;
  if (eh.e_shstrndx < headers.size()) names = SectionData(file, headers[eh.e_shstrndx]);

  auto strings_of = [&](const Elf64_Shdr& table) {
    return table.sh_link < headers.size() ? SectionData(file, headers[table.sh_link])
                                          : std::string_view();
  };
  Sections s;
  const Elf64_Shdr* dynsym = nullptr;
  for (const Elf64_Shdr& sh : headers) {
    if ((sh.sh_flags & SHF_EXECINSTR) != 0 && sh.sh_size > 0) {
      s.code_start = std::min(s.code_start, sh.sh_addr);
      s.code_end = std::max(s.code_end, sh.sh_addr + sh.sh_size);
    }
    if (sh.sh_type == SHT_SYMTAB) {
      s.symtab = SectionData(file, sh);
      s.strtab = strings_of(sh);
      continue;
    }
    if (sh.sh_type == SHT_DYNSYM) dynsym = &sh;
    // A compressed debug section would need inflating; the traces do without it.
    if ((sh.sh_flags & SHF_COMPRESSED) != 0) continue;
    std::string_view name = StringAt(names, sh.sh_name);
    if (name == ".debug_line") s.line = SectionData(file, sh);
    if (name == ".debug_line_str") s.line_str = SectionData(file, sh);
    if (name == ".debug_str") s.str = SectionData(file, sh);
  }
  // A stripped program still names its exported functions.
  if (s.symtab.empty() && dynsym != nullptr) {
    s.symtab = SectionData(file, *dynsym);
    s.strtab = strings_of(*dynsym);
  }
  if (s.code_start >= s.code_end) return Fail("no executable section");
  return s;
}

// A row of a line program: the address as an offset from the start of the code.
struct LineRow {
  uint32_t offset;
  uint32_t line;
  uint16_t file;  // the end of a sequence: no file
};

// The rows of one sequence, [begin, end) in the rows read, by address and ending with the row
// that ends the sequence.
struct Sequence {
  uint32_t begin;
  uint32_t end;
};

// Decodes the line programs of a .debug_line section (DWARF 2 to 5) into sequences of rows.
// A program that cannot be read is left out, and so is a sequence with an address outside the
// code (code that the linker dropped) or going backwards; the rest still count.
class LineTableReader {
 public:
  LineTableReader(const Sections& s, uint16_t no_file, std::vector<LineRow>& rows,
                  std::vector<Sequence>& sequences, std::vector<std::string>& files)
      : s_(s), no_file_(no_file), rows_(rows), sequences_(sequences), files_(files) {}

  void ReadAll() {
    Reader section(s_.line);
    while (!section.empty() && section.ok()) {
      uint64_t length = section.U32();
      bool dwarf64 = false;
      if (length == 0xffffffff) {
        length = section.U64();
        dwarf64 = true;
      } else if (length >= 0xfffffff0) {
        return;
      }
      Reader unit = section.Take(length);
      if (!section.ok()) return;
      ReadUnit(unit, dwarf64);
    }
  }

 private:
  struct Header {
    unsigned version = 0;
    unsigned address_size = 8;
    unsigned min_length = 1;
    int line_base = 0;
    unsigned line_range = 1;
    unsigned opcode_base = 1;
    std::vector<uint8_t> opcode_lengths;
    std::vector<uint16_t> files;  // file number of the program (from 0) to index in files_
  };

  void ReadUnit(Reader unit, bool dwarf64) {
    Header h;
    h.version = unit.U16();
    if (h.version < 2 || h.version > 5) return;
    if (h.version >= 5) {
      h.address_size = unit.U8();
      unit.U8();  // segment selector size
    }
    uint64_t header_length = dwarf64 ? unit.U64() : unit.U32();
    Reader program = unit;
    program.Skip(header_length);
    h.min_length = unit.U8();
    if (h.version >= 4) unit.U8();  // operations per instruction: 1 on these machines
    unit.U8();                      // default is_stmt
    h.line_base = static_cast<int8_t>(unit.U8());
    h.line_range = unit.U8();
    h.opcode_base = unit.U8();
    for (unsigned i = 1; i < h.opcode_base; ++i) h.opcode_lengths.push_back(unit.U8());
    bool read = h.version >= 5 ? ReadFilesV5(unit, dwarf64, h) : ReadFilesV4(unit, h);
    if (!read || !unit.ok() || !program.ok() || h.line_range == 0) return;
    Run(program, h);
  }

  // Files and directories as DWARF 5 describes them, each entry by a list of forms.
  bool ReadFilesV5(Reader& r, bool dwarf64, Header& h) {
    std::vector<std::string_view> dirs;
    if (!ReadEntries(r, dwarf64, [&](std::string_view path, uint64_t) { dirs.push_back(path); }))
      return false;
    return ReadEntries(r, dwarf64, [&](std::string_view path, uint64_t dir) {
      h.files.push_back(AddFile(dir < dirs.size() ? dirs[dir] : std::string_view(), path));
    });
  }

  template <typename OnEntry>
  bool ReadEntries(Reader& r, bool dwarf64, OnEntry on_entry) {
    std::vector<std::pair<uint64_t, uint64_t>> formats(r.U8());  // content type, form
    for (auto& [type, form] : formats) {
      type = r.Uleb();
      form = r.Uleb();
    }
    uint64_t count = r.Uleb();
    // Every form takes a byte at least, so the entries cannot outnumber the bytes.
    if (formats.empty() && count > 0) return false;
    for (uint64_t i = 0; i < count && r.ok(); ++i) {
      std::string_view path;
      uint64_t dir = 0;
      for (const auto& [type, form] : formats) {
        std::string_view text;
        uint64_t number = 0;
        if (!ReadForm(r, form, dwarf64, text, number)) return false;
        if (type == DW_LNCT_path) path = text;
        if (type == DW_LNCT_directory_index) dir = number;
      }
      on_entry(path, dir);
    }
    return r.ok();
  }

  bool ReadForm(Reader& r, uint64_t form, bool dwarf64, std::string_view& text, uint64_t& number) {
    switch (form) {
      case DW_FORM_string:
        text = r.CString();
        return true;
      case DW_FORM_line_strp:
        text = StringAt(s_.line_str, dwarf64 ? r.U64() : r.U32());
        return true;
      case DW_FORM_strp:
        text = StringAt(s_.str, dwarf64 ? r.U64() : r.U32());
        return true;
      case DW_FORM_udata:
        number = r.Uleb();
        return true;
      case DW_FORM_data1:
        number = r.U8();
        return true;
      case DW_FORM_data2:
        number = r.U16();
        return true;
      case DW_FORM_data4:
        number = r.U32();
        return true;
      case DW_FORM_data8:
        number = r.U64();
        return true;
      case DW_FORM_data16:
        r.Skip(16);
        return true;
      case DW_FORM_block:
        r.Skip(r.Uleb());
        return true;
      default:
        return false;
    }
  }

  // The lists of DWARF 2 to 4, where the files are numbered from 1.
  bool ReadFilesV4(Reader& r, Header& h) {
    std::vector<std::string_view> dirs = {std::string_view()};
    for (std::string_view d = r.CString(); !d.empty() && r.ok(); d = r.CString()) {
      dirs.push_back(d);
    }
    h.files.push_back(no_file_);
    for (std::string_view f = r.CString(); !f.empty() && r.ok(); f = r.CString()) {
      uint64_t dir = r.Uleb();
      r.Uleb();  // modification time
      r.Uleb();  // length
      h.files.push_back(AddFile(dir < dirs.size() ? dirs[dir] : std::string_view(), f));
    }
    return r.ok();
  }

  uint16_t AddFile(std::string_view dir, std::string_view name) {
    std::string path;
    if (!dir.empty() && !name.starts_with('/')) {
      path.append(dir);
      path += '/';
    }
    path.append(name);
    auto [it, added] = index_.try_emplace(path, uint16_t(files_.size()));
    if (added) {
      if (files_.size() >= no_file_) {
        index_.erase(it);
        return no_file_;
      }
      files_.push_back(std::move(path));
    }
    return it->second;
  }

  void Run(Reader& p, const Header& h) {
    // Registers wrap around rather than overflow; a damaged program gets rows out of range,
    // which are left out.
    uint64_t address = 0;
    uint64_t file = 1;
    uint64_t line = 1;
    size_t begin = rows_.size();
    bool usable = true;
    // The end of a sequence may be the end of the code; any other row lies inside it.
    auto add = [&](uint16_t f, uint64_t l, bool end) {
      uint64_t limit = s_.code_end - (end ? 0 : 1);
      if (address < s_.code_start || address > limit ||
          (rows_.size() > begin && address - s_.code_start < rows_.back().offset) ||
          rows_.size() >= UINT32_MAX) {
        usable = false;
        return;
      }
      rows_.push_back({uint32_t(address - s_.code_start),
                       uint32_t(std::clamp<int64_t>(int64_t(l), 0, UINT32_MAX)), f});
    };
    auto emit = [&] { add(file < h.files.size() ? h.files[file] : no_file_, line, false); };
    while (!p.empty() && p.ok()) {
      uint8_t op = p.U8();
      if (op >= h.opcode_base) {
        unsigned adjusted = op - h.opcode_base;
        address += (adjusted / h.line_range) * h.min_length;
        line += uint64_t(h.line_base + int(adjusted % h.line_range));
        emit();
        continue;
      }
      switch (op) {
        case 0: {
          Reader ext = p.Take(p.Uleb());
          switch (ext.U8()) {
            case DW_LNE_end_sequence:
              add(no_file_, 0, true);
              if (usable && rows_.size() > begin + 1) {
                sequences_.push_back({uint32_t(begin), uint32_t(rows_.size())});
              } else {
                rows_.resize(begin);
              }
              begin = rows_.size();
              usable = true;
              address = 0;
              file = 1;
              line = 1;
              break;
            case DW_LNE_set_address:
              address = ext.Fixed(h.version >= 5 ? h.address_size : 8);
              break;
            default:  // define_file, set_discriminator and the like: nothing for a row
              break;
          }
          break;
        }
        case DW_LNS_copy:
          emit();
          break;
        case DW_LNS_advance_pc:
          address += p.Uleb() * h.min_length;
          break;
        case DW_LNS_advance_line:
          line += uint64_t(p.Sleb());
          break;
        case DW_LNS_set_file:
          file = p.Uleb();
          break;
        case DW_LNS_const_add_pc:
          address += ((255 - h.opcode_base) / h.line_range) * h.min_length;
          break;
        case DW_LNS_fixed_advance_pc:
          address += p.U16();
          break;
        default:  // an opcode without effect on rows: skip its operands
          for (unsigned i = 0; i < h.opcode_lengths[op - 1]; ++i) p.Uleb();
          break;
      }
    }
    rows_.resize(begin);  // a sequence without its end
  }

  const Sections& s_;
  const uint16_t no_file_;
  std::vector<LineRow>& rows_;
  std::vector<Sequence>& sequences_;
  std::vector<std::string>& files_;
  std::unordered_map<std::string, uint16_t> index_;
};

}  // namespace

Result<ProgramSymbols> ProgramSymbols::Read(const std::string& path, uintptr_t bias) {
  auto mapping = Mapping::Open(path);
  if (!mapping) return Fail(mapping.error());
  auto sections = FindSections((*mapping)->bytes());
  if (!sections) return Fail(sections.error().Prefixed(path + ": "));
  const Sections& s = *sections;

  ProgramSymbols p;
  p.bias_ = bias;
  p.code_start_ = s.code_start;
  p.code_end_ = s.code_end;

  for (size_t off = 0; off + sizeof(Elf64_Sym) <= s.symtab.size(); off += sizeof(Elf64_Sym)) {
    Elf64_Sym sym;
    std::memcpy(&sym, s.symtab.data() + off, sizeof sym);
    int type = ELF64_ST_TYPE(sym.st_info);
    if ((type != STT_FUNC && type != STT_GNU_IFUNC) || sym.st_shndx == SHN_UNDEF ||
        sym.st_value == 0) {
      continue;
    }
    if (StringAt(s.strtab, sym.st_name).empty()) continue;
    p.functions_.push_back({sym.st_value, sym.st_size, sym.st_name});
  }
  std::sort(p.functions_.begin(), p.functions_.end(),
            [](const Function& a, const Function& b) { return a.start < b.start; });
  p.functions_.shrink_to_fit();
  if (!s.strtab.empty()) {
    p.strtab_begin_ = s.strtab.data() - (*mapping)->bytes().data();
    p.strtab_end_ = p.strtab_begin_ + s.strtab.size();
  }

  // Row addresses are kept as 32-bit offsets from the start of the code.
  if (s.code_end - s.code_start > UINT32_MAX) {
    p.fd_ = Mapping::TakeFd(std::move(*mapping));
    return p;
  }

  std::vector<LineRow> rows;
  std::vector<Sequence> sequences;
  rows.reserve(s.line.size() / 4);  // GCC's programs spend about five bytes on a row
  LineTableReader(s, kNoFile, rows, sequences, p.files_).ReadAll();
  std::sort(sequences.begin(), sequences.end(), [&](const Sequence& a, const Sequence& b) {
    return rows[a.begin].offset < rows[b.begin].offset;
  });
  for (const Sequence& seq : sequences) {
    // Sequences that overlap cannot both be right; the first one stays.
    if (p.row_count_ > 0 && rows[seq.begin].offset < p.last_.address) continue;
    for (uint32_t i = seq.begin; i < seq.end; ++i) {
      p.AddRow({rows[i].offset, rows[i].line, rows[i].file});
    }
  }
  p.rows_.shrink_to_fit();
  p.blocks_.shrink_to_fit();
  p.files_.shrink_to_fit();
  p.fd_ = Mapping::TakeFd(std::move(*mapping));
  return p;
}

void ProgramSymbols::AddRow(const Row& row) {
  // Rows that share an address stay: only the last covers it, but the others tell which lines
  // a function has code from, such as the statement whose code is all an inlined call.
  // A row that changes nothing adds nothing, nor does an end before any row.
  if (row_count_ == 0 ? row.file == kNoFile
                      : last_.file == row.file && (row.file == kNoFile || last_.line == row.line)) {
    return;
  }
  if (rows_.size() > UINT32_MAX - 32) return;
  Row before = last_;
  if (row_count_ % kBlock == 0) {
    blocks_.push_back({row.address, uint32_t(rows_.size())});
    before = {};
  }
  // Most rows keep the file of the row before: a bit beside the address says when it changes.
  const bool new_file = row.file != before.file;
  AppendUleb(rows_, (uint64_t{row.address - before.address} << 1) | (new_file ? 1 : 0));
  if (new_file) AppendUleb(rows_, row.file == kNoFile ? 0 : row.file + 1u);
  AppendSleb(rows_, int64_t(row.line) - int64_t(before.line));
  last_ = row;
  ++row_count_;
}

template <typename Fn>
void ProgramSymbols::ForRowsFrom(uint32_t address, Fn fn) const {
  auto it = std::upper_bound(blocks_.begin(), blocks_.end(), address,
                             [](uint32_t a, const Block& b) { return a < b.address; });
  size_t block = it == blocks_.begin() ? 0 : size_t(it - blocks_.begin()) - 1;
  if (block >= blocks_.size()) return;
  Reader r(std::string_view(rows_).substr(blocks_[block].data));
  Row row{};
  for (size_t i = block * kBlock; i < row_count_ && r.ok(); ++i) {
    if (i % kBlock == 0) row = {};
    const uint64_t head = r.Uleb();
    row.address += uint32_t(head >> 1);
    if ((head & 1) != 0) {
      uint64_t file = r.Uleb();
      row.file = file == 0 ? kNoFile : uint16_t(file - 1);
    }
    row.line = uint32_t(int64_t(row.line) + r.Sleb());
    if (!fn(row)) return;
  }
}

Result<ProgramSymbols> ProgramSymbols::ReadSelf() { return Read("/proc/self/exe", SelfBias()); }

uintptr_t ProgramSymbols::SelfBias() {
  // The first object the dynamic linker lists is the executable.
  uintptr_t bias = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        *static_cast<uintptr_t*>(data) = info->dlpi_addr;
        return 1;
      },
      &bias);
  return bias;
}

bool ProgramSymbols::Contains(uintptr_t pc) const {
  uint64_t address = pc - bias_;
  return pc >= bias_ && address >= code_start_ && address < code_end_;
}

const ProgramSymbols::Function* ProgramSymbols::FunctionFor(uint64_t address) const {
  auto it = std::upper_bound(functions_.begin(), functions_.end(), address,
                             [](uint64_t a, const Function& f) { return a < f.start; });
  if (it == functions_.begin()) return nullptr;
  --it;
  return address < it->start + std::max<uint64_t>(it->size, 1) ? &*it : nullptr;
}

std::string ProgramSymbols::FunctionAt(uintptr_t pc) const {
  if (!Contains(pc) || fd_ == nullptr) return {};
  const Function* f = FunctionFor(pc - bias_);
  if (f == nullptr) return {};
  // Read a piece at a time up to the terminating null; the reading found one for every name.
  std::string name;
  char buf[256];
  for (uint64_t at = strtab_begin_ + f->name; at < strtab_end_ && name.size() < kMaxName;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, strtab_end_ - at));
    ssize_t n = ::pread(*fd_, buf, want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    std::string_view piece(buf, static_cast<size_t>(n));
    size_t end = piece.find('\0');
    name.append(piece.substr(0, end));
    if (end != std::string_view::npos) return name;
    at += static_cast<uint64_t>(n);
  }
  return {};
}

uint64_t ProgramSymbols::FunctionStart(uintptr_t pc) const {
  if (!Contains(pc)) return 0;
  const Function* f = FunctionFor(pc - bias_);
  return f == nullptr ? 0 : f->start;
}

std::optional<SourceLine> ProgramSymbols::LineAt(uintptr_t pc) const {
  if (!Contains(pc)) return std::nullopt;
  const uint32_t address = uint32_t(pc - bias_ - code_start_);
  std::optional<Row> covering;
  ForRowsFrom(address, [&](const Row& row) {
    if (row.address > address) return false;
    covering = row;
    return true;
  });
  if (!covering || covering->file == kNoFile) return std::nullopt;
  return SourceLine{files_[covering->file], int(covering->line)};
}

bool ProgramSymbols::FunctionHasLine(uintptr_t pc, std::string_view base_name, int line) const {
  if (!Contains(pc)) return false;
  const Function* f = FunctionFor(pc - bias_);
  if (f == nullptr || f->start < code_start_) return false;
  const uint32_t start = uint32_t(f->start - code_start_);
  const uint64_t end = std::min(f->start + f->size, code_end_) - code_start_;
  bool found = false;
  ForRowsFrom(start, [&](const Row& row) {
    if (row.address >= end) return false;
    if (row.address < start || row.line != uint32_t(line) || row.file == kNoFile) return true;
    std::string_view file = files_[row.file];
    size_t slash = file.rfind('/');
    found = file.substr(slash == std::string_view::npos ? 0 : slash + 1) == base_name;
    return !found;
  });
  return found;
}

}  // namespace ravelin::logging
