/*
 * Appends chunk by chunk until a read gives no bytes, testing the bound after each, so on EFBIG
 * `content` may hold up to 64 KiB more than `max_bytes`.
 */
#include "pkg/fsys/read_to_end.h"

#include <cerrno>

namespace ravelin::fsys {
namespace {

constexpr size_t kChunk = 64 * 1024;

}  // namespace

int ReadToEnd(FileSystem& fs, int fd, size_t max_bytes, std::string& content) {
  content.clear();
  for (;;) {
    const size_t old = content.size();
    content.resize(old + kChunk);
    size_t n = 0;
    const int err = fs.Read(fd, content.data() + old, kChunk, n);
    content.resize(old + n);
    if (err != 0) return err;
    if (content.size() > max_bytes) return EFBIG;
    if (n == 0) return 0;
  }
}

}  // namespace ravelin::fsys
