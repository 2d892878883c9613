// The configuration loader's steps over outside input: the input up to its first NUL byte is
// the file config.yaml, the rest config.json; each is decoded, the second layered over the
// first, references resolved, and the tree scanned into the configuration record and into a
// message with every kind of field. A refused scan leaves the record as it was.

#include <memory>
#include <string>

#include "conf/conf.pb.h"
#include "fuzz/check.h"
#include "fuzz/kinds.pb.h"
#include "pkg/config/scan.h"
#include "pkg/config/tree.h"
#include "pkg/contrib/confdecoder/normal_decoder.h"

namespace ravelin::fuzz {
namespace {

// Decodes one file and layers it over `tree`; a refused file adds nothing.
void Layer(std::string key, std::string format, std::string_view content, encoding::Map* tree) {
  encoding::Map layer;
  if (!confdecoder::NormalDecoder({std::move(key), std::string(content), std::move(format)},
                                  &layer)) {
    return;
  }
  config::Merge(tree, layer);
}

void Scan(const encoding::Map& tree, google::protobuf::Message* msg) {
  std::unique_ptr<google::protobuf::Message> before(msg->New());
  before->CopyFrom(*msg);
  if (!config::ScanTree(tree, msg)) RequireEqual(*before, *msg, "a refused scan changes nothing");
}

}  // namespace
}  // namespace ravelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravelin;
  const std::string_view in = fuzz::AsText(data, size);
  const size_t nul = in.find('\0');
  encoding::Map tree;
  fuzz::Layer("config.yaml", "yaml", in.substr(0, nul), &tree);
  if (nul != std::string_view::npos) fuzz::Layer("config.json", "json", in.substr(nul + 1), &tree);
  config::Resolve(&tree);
  for (std::string_view path : {"server.http.addr", "server.grpc.timeout", "server"}) {
    if (auto v = config::Lookup(tree, path)) (void)config::PlainText(*v);
  }

  conf::Bootstrap bootstrap;
  bootstrap.mutable_server()->mutable_http()->set_addr("0.0.0.0:8000");
  fuzz::Scan(tree, &bootstrap);
  fuzz::Kinds kinds;
  kinds.set_text("before");
  kinds.add_numbers(7);
  fuzz::Scan(tree, &kinds);
  return 0;
}
