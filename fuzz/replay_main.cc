// Replays inputs through a fuzz target without libFuzzer, so that a build with any compiler
// runs the committed corpus as a test: each argument is a file or a directory whose files
// (not its subdirectories) are inputs. A broken property aborts; an argument that gives no
// input at all fails, as it is a wrong path.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pkg/fsys/read_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Inputs(const fs::path& arg) {
  std::error_code ec;
  std::vector<fs::path> files;
  if (!fs::is_directory(arg, ec)) {
    if (fs::is_regular_file(arg, ec)) files.push_back(arg);
    return files;
  }
  for (const auto& entry : fs::directory_iterator(arg, ec)) {
    if (entry.is_regular_file(ec)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::vector<fs::path> files = Inputs(argv[i]);
    if (files.empty()) {
      std::fprintf(stderr, "%s: no inputs\n", argv[i]);
      return 1;
    }
    for (const fs::path& file : files) {
      auto bytes = ravelin::fsys::ReadFile(file);
      if (!bytes) {
        std::fprintf(stderr, "%s\n", bytes.error().Text().c_str());
        return 1;
      }
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
      ++replayed;
    }
  }
  std::printf("replayed %zu inputs\n", replayed);
  return replayed == 0 ? 1 : 0;
}
