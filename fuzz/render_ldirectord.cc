// Asks the real ldirectord about the files that create requests render: every input (a JSON
// body; arguments as for the corpus replay) that validation accepts and the renderer renders
// is checked, all in one run of ldirectord. With "-max N" first, at most N of them, spread
// evenly over the inputs in name order (for the large corpora a fuzzing run leaves). Exits 1
// when ldirectord refuses any, printing each refusal with its input's name.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/render_path.h"
#include "internal/data/testing/ldirectord_check.h"
#include "pkg/fsys/read_file.h"

namespace {

namespace fs = std::filesystem;

struct Rendered {
  fs::path input;
  std::string text;
};

void Collect(const fs::path& file, std::vector<Rendered>* out) {
  auto body = ravelin::fsys::ReadFile(file);
  if (!body) {
    std::fprintf(stderr, "%s\n", body.error().Text().c_str());
    return;
  }
  auto cluster = ravelin::fuzz::ValidCluster(*body);
  if (!cluster) return;
  auto text = ravelin::data::RenderLdirectordConfig(*cluster);
  if (text) out->push_back({file, std::move(*text)});
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t max = SIZE_MAX;
  if (args.size() >= 2 && args[0] == "-max") {
    const std::string& n = args[1];
    if (std::from_chars(n.data(), n.data() + n.size(), max).ptr != n.data() + n.size() ||
        max == 0) {
      std::fprintf(stderr, "-max wants a positive number, not %s\n", n.c_str());
      return 2;
    }
    args.erase(args.begin(), args.begin() + 2);
  }
  std::vector<fs::path> files;
  for (const std::string& arg : args) {
    std::error_code ec;
    if (!fs::is_directory(arg, ec)) {
      files.emplace_back(arg);
      continue;
    }
    for (const auto& entry : fs::directory_iterator(arg, ec)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<Rendered> rendered;
  for (const fs::path& f : files) Collect(f, &rendered);
  if (rendered.size() > max) {
    std::vector<Rendered> sample;
    for (size_t i = 0; i < max; ++i) sample.push_back(rendered[i * rendered.size() / max]);
    rendered = std::move(sample);
  }
  std::vector<std::string> texts;
  for (const Rendered& r : rendered) texts.push_back(r.text);
  const auto results = ravelin::data::testing::LdirectordAcceptsEach(texts);
  size_t refused = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i]) continue;
    ++refused;
    std::printf("%s: %s\n", rendered[i].input.c_str(), results[i].message());
  }
  std::printf("%zu inputs, %zu rendered and checked, %zu refused by ldirectord\n", files.size(),
              results.size(), refused);
  return refused == 0 && !results.empty() ? 0 : 1;
}
