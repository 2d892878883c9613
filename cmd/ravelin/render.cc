/*
 * Turns a JSON create body into ldirectord text without starting a server. ReadRenderInput gathers
 * the bytes from a file or standard input, and RenderCreateBody parses, converts, validates and
 * renders them. The first step that fails ends the chain, and its error goes back to the caller.
 */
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
#include "pkg/fsys/file_system.h"
#include "pkg/fsys/read_to_end.h"
#include "pkg/fsys/unique_fd.h"

namespace ravelin {
namespace {

constexpr char kStdin[] = "-";

Result<std::string> ReadAll(int fd, const std::string& name) {
  std::string content;
  if (const int err = fsys::ReadToEnd(fsys::OS(), fd, kMaxRenderInputBytes, content);
      err == EFBIG) {
    return Fail(fmt::format("{}: larger than {} bytes", name, kMaxRenderInputBytes));
  } else if (err != 0) {
    return Fail(fsys::PathError("read", name, err));
  }
  return content;
}

}  // namespace

Result<std::string> ReadRenderInput(const std::string& path) {
  if (path == kStdin) return ReadAll(STDIN_FILENO, "standard input");
  int fd = -1;
  // O_NOCTTY keeps a terminal named as the input from becoming the process's controlling terminal.
  if (const int err = fsys::OS().OpenAt(fsys::kWorkingDir, path, O_RDONLY | O_NOCTTY, 0, fd);
      err != 0) {
    return Fail(fsys::PathError("open", path, err));
  }
  // Closes the opened file on success and failure alike; standard input never gets such an owner
  // and stays open.
  const fsys::UniqueFd file(fd);
  return ReadAll(file.get(), path);
}

Result<std::string> RenderCreateBody(std::string_view body) {
  ipvs::v1::RegisterIpvsJsonReaders();
  ipvs::v1::CreateIpvsClusterRequest req;
  if (auto read = encoding::json::Unmarshal(body, &req); !read) return Fail(read.error());
  // A body without a cluster, such as {}, reaches the converter as null, not as an empty message.
  biz::IpvsCluster cluster = biz::ConvertFromProtobuf(req.has_cluster() ? &req.cluster() : nullptr);
  // Must come before the render, since it also fills the defaults into the cluster.
  if (auto valid = biz::IpvsUsecase::validateCluster(cluster); !valid) return Fail(valid.error());
  return data::RenderLdirectordConfig(cluster);
}

}  // namespace ravelin
