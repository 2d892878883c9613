// A create request over outside input, from its JSON body to the ldirectord file (see
// render_path.h). Every definition that validation accepts is rendered or refused with
// "生成ldirectord配置失败: …"; a rendered file holds one block per service (two with a peer
// VIP) and only the lines the renderer writes, so no field can smuggle in a line or a
// directive of its own, nor a health-check text end its quoted value early.

#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/render_path.h"

namespace ravelin::fuzz {
namespace {

constexpr std::string_view kGlobalLines[] = {"checktimeout=3", "checkinterval=1", "autoreload=yes",
                                             "logfile=\"/var/log/ldirectord.log\"", "quiescent=no"};
constexpr std::string_view kBlockPrefixes[] = {
    "virtual=",    "virtual6=",    "\tservicename=", "\tcomment=\"", "\treal=",
    "\treal6=[",   "\tfallback=",  "\tfallback6=[",  "\tservice=",   "\tscheduler=",
    "\tprotocol=", "\tchecktype=", "\tcheckport="};
// The health check's texts, each one quoted value that must hold no quote of its own.
constexpr std::string_view kQuotedPrefixes[] = {"\trequest=\"", "\treceive=\"", "\tvirtualhost=\""};

bool OneQuotedValue(std::string_view line, std::string_view prefix) {
  const std::string_view value = line.substr(prefix.size());
  return value.size() >= 1 && value.find('"') == value.size() - 1;
}

bool KnownLine(std::string_view line) {
  if (line.empty() || line.starts_with("# ")) return true;
  for (std::string_view l : kGlobalLines) {
    if (line == l) return true;
  }
  for (std::string_view p : kBlockPrefixes) {
    if (line.starts_with(p)) return true;
  }
  for (std::string_view p : kQuotedPrefixes) {
    if (line.starts_with(p)) return OneQuotedValue(line, p);
  }
  return false;
}

void CheckFile(const biz::IpvsCluster& cluster, std::string_view text) {
  Require(text.ends_with('\n'), "the file ends with a line break", text);
  size_t blocks = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    for (char c : line) {
      Require(static_cast<unsigned char>(c) >= 0x20 || c == '\t',
              "no control character but the tab", line);
    }
    Require(KnownLine(line), "every line is one the renderer writes", line);
    if (line.starts_with("virtual")) ++blocks;
  }
  const size_t want = cluster.Services.size() * (cluster.PeerVIP.empty() ? 1 : 2);
  Require(blocks == want, "one block per service, two with a peer VIP",
          std::to_string(blocks) + " blocks, want " + std::to_string(want));
}

}  // namespace
}  // namespace ravelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravelin;
  auto cluster = fuzz::ValidCluster(fuzz::AsText(data, size));
  if (!cluster) return 0;
  auto text = data::RenderLdirectordConfig(*cluster);
  if (!text) {
    fuzz::Require(text.error().Text().starts_with("生成ldirectord配置失败: "),
                  "a refused definition says the configuration failed", text.error().Text());
    return 0;
  }
  fuzz::CheckFile(*cluster, *text);
  return 0;
}
