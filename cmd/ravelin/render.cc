#include "cmd/ravelin/render.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "api/ipvs/v1/ipvs_json.h"
#include "internal/biz/ipvs.h"
#include "internal/biz/ipvs_usecase.h"
#include "internal/data/ldirectord_config.h"
#include "ipvs/v1/ipvs.pb.h"
#include "pkg/encoding/json/reader.h"
#include "pkg/fsys/errno_text.h"
#include "pkg/fsys/unique_fd.h"

namespace ravelin {
namespace {

constexpr char kStdin[] = "-";

Result<std::string> ReadAll(int fd, const std::string& name) {
  std::string content;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return content;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(fsys::PathError("read", name, errno));
    }
    content.append(buf, static_cast<size_t>(n));
    if (content.size() > kMaxRenderInputBytes) {
      return Fail(fmt::format("{}: larger than {} bytes", name, kMaxRenderInputBytes));
    }
  }
}

}  // namespace

Result<std::string> ReadRenderInput(const std::string& path) {
  if (path == kStdin) return ReadAll(STDIN_FILENO, "standard input");
  fsys::UniqueFd fd;
  do {
    fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  } while (fd.get() < 0 && errno == EINTR);
  if (fd.get() < 0) return Fail(fsys::PathError("open", path, errno));
  return ReadAll(fd.get(), path);
}

Result<std::string> RenderCreateBody(std::string_view body) {
  ipvs::v1::RegisterIpvsJsonReaders();
  ipvs::v1::CreateIpvsClusterRequest req;
  if (auto read = encoding::json::Unmarshal(body, &req); !read) return Fail(read.error());
  biz::IpvsCluster cluster = biz::ConvertFromProtobuf(req.has_cluster() ? &req.cluster() : nullptr);
  if (auto valid = biz::IpvsUsecase::validateCluster(cluster); !valid) return Fail(valid.error());
  return data::RenderLdirectordConfig(cluster);
}

}  // namespace ravelin
