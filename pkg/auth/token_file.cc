#include "pkg/auth/token_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pkg/fsys/errno_text.h"
#include "pkg/fsys/unique_fd.h"

namespace ravelin::auth {
namespace {

// The checks run on the open descriptor, so that what is checked is what is read.
Result<void> CheckOwnership(const std::string& path, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return Fail(fmt::format("{}: not a regular file", path));
  const unsigned mode = st.st_mode & 07777;
  if ((mode & (S_IROTH | S_IWOTH)) != 0) {
    return Fail(fmt::format("{}: other users may read or write it (mode {:04o}); chmod o-rw {}",
                            path, mode, path));
  }
  if ((mode & S_IWGRP) != 0) {
    return Fail(
        fmt::format("{}: its group may write it (mode {:04o}); chmod g-w {}", path, mode, path));
  }
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    return Fail(
        fmt::format("{}: owned by uid {}, neither root nor this process's user", path, st.st_uid));
  }
  if (st.st_size > static_cast<off_t>(kMaxTokenFileBytes)) {
    return Fail(fmt::format("{}: larger than {} bytes", path, kMaxTokenFileBytes));
  }
  return {};
}

Result<std::string> ReadAll(const std::string& path, int fd) {
  std::string content;
  char buf[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return content;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(fsys::PathError("read", path, errno));
    }
    content.append(buf, static_cast<size_t>(n));
    // It may have grown since it was looked at.
    if (content.size() > kMaxTokenFileBytes) {
      return Fail(fmt::format("{}: larger than {} bytes", path, kMaxTokenFileBytes));
    }
  }
}

}  // namespace

Result<TokenSet> ReadTokenFile(const std::string& path) {
  fsys::UniqueFd fd;
  do {
    fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  } while (fd.get() < 0 && errno == EINTR);
  if (fd.get() < 0) return Fail(fsys::PathError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(fsys::PathError("stat", path, errno));
  if (auto ok = CheckOwnership(path, st); !ok) return Fail(ok.error());
  Result<std::string> content = ReadAll(path, fd.get());
  if (!content) return Fail(content.error());
  Result<TokenSet> set = TokenSet::Parse(*content);
  if (!set) return Fail(Error::Wrap(set.error(), fmt::format("{}: {}", path, set.error().Text())));
  return set;
}

}  // namespace ravelin::auth
