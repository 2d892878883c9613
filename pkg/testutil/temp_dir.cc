/*
 * Creates a uniquely named directory, writes and reads files for tests, and deletes the tree in
 * the destructor. Errors in creating the directory or writing a file are recorded as non-fatal
 * test failures, so the calling test carries on. After a failed mkdtemp path_ stays empty, which
 * tells the destructor that there is nothing to remove.
 */
#include "pkg/testutil/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace ravelin::testutil {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ravelin-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << templ << ": " << std::strerror(errno);
    return;
  }
  path_ = buf.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // With an error_code, remove_all reports a filesystem error there instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Path(std::string_view name) const { return path_ + "/" + std::string(name); }

// The umask can clear bits from the mode given to open, and an existing file keeps its old bits,
// hence the chmod after the write.
std::string TempDir::WriteFile(std::string_view name, std::string_view content, mode_t mode) const {
  std::string file = Path(name);
  // Close-on-exec, so that a program started meanwhile by another thread never holds the
  // file open for writing (exec would then fail with "text file busy").
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    ADD_FAILURE() << "open " << file << ": " << std::strerror(errno);
    return file;
  }
  size_t done = 0;
  while (done < content.size()) {
    // write may take fewer bytes than asked: if 4 of 10 go out, the next round sends 6 from offset
    // 4.
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) {
      ADD_FAILURE() << "write " << file << ": " << std::strerror(errno);
      break;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  ::chmod(file.c_str(), mode);
  return file;
}

std::string TempDir::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

}  // namespace ravelin::testutil
