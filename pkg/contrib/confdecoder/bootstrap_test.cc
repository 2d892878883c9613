// The loader with NormalDecoder, from files on disk to the Bootstrap record.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "encoding/testing/fixture.pb.h"
#include "pkg/config/config.h"
#include "pkg/config/file_source.h"
#include "pkg/contrib/confdecoder/normal_decoder.h"
#include "pkg/fsys/testing/temp_dir.h"
#include "pkg/testutil/capture_logger.h"

namespace ravelin::confdecoder {
namespace {

using fsys::testing::TempDir;
using fsys::testing::WriteFile;
using testutil::CaptureLogger;

// GoogleTest builds a new fixture object for each test, so no test sees the directory or the
// captured lines of another.
class BootstrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The global logger belongs to the whole process: without putting this one back in TearDown,
    // later tests would go on logging into this fixture's logger.
    previous_ = log::Global();
    log::SetGlobal(logger_);
  }
  void TearDown() override { log::SetGlobal(previous_); }

  // Loads the directory holding `files` and scans it into `bc`.
  Result<void> Load(const std::map<std::string, std::string>& files, fixture::Settings* bc) {
    for (const auto& [name, content] : files) WriteFile(dir_.Join(name), content);
    std::vector<std::unique_ptr<config::Source>> sources;
    sources.push_back(config::NewFileSource(dir_.path()));
    config::Config loader(std::move(sources), NormalDecoder);
    if (auto r = loader.Load(); !r) return r;
    return loader.Scan(bc);
  }

  std::shared_ptr<log::Logger> previous_;
  std::shared_ptr<CaptureLogger> logger_ = std::make_shared<CaptureLogger>();
  TempDir dir_;
};

TEST_F(BootstrapTest, LaterFilesWinAndEarlierKeysStay) {
  fixture::Settings bc;
  auto r = Load({{"a.yaml", "remote:\n  push:\n    addr: 127.0.0.1:1\n    network: tcp\n"},
                 {"b.yaml", "remote:\n  push:\n    addr: 127.0.0.1:2\n"}},
                &bc);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(bc.remote().push().addr(), "127.0.0.1:2");
  EXPECT_EQ(bc.remote().push().network(), "tcp");
}

// The empty push mapping of b.yaml removes no keys, so addr survives. The null in c.yaml undoes
// the true from a.yaml, and enable reads as false, its unset value.
TEST_F(BootstrapTest, EmptyMapKeepsAndNullClears) {
  fixture::Settings bc;
  auto r = Load({{"a.yaml", "remote:\n  push:\n    addr: 127.0.0.1:1\n    enable: true\n"},
                 {"b.yaml", "remote:\n  push: {}\n"},
                 {"c.yaml", "remote:\n  push:\n    enable: null\n"}},
                &bc);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(bc.remote().push().addr(), "127.0.0.1:1");
  EXPECT_FALSE(bc.remote().push().enable());
}

TEST_F(BootstrapTest, OnlyDecodableFilesAreRead) {
  // The nested file holds broken YAML, so the load would fail if the source went down into
  // subdirectories.
  ASSERT_EQ(::mkdir(dir_.Join("sub").c_str(), 0755), 0);
  WriteFile(dir_.Join("sub/config.yaml"), "remote: [");
  fixture::Settings bc;
  // The leftovers hold text that does not parse as YAML, so success shows that none of it was
  // decoded.
  auto r = Load({{"config.yaml", "remote:\n  pull:\n    addr: 127.0.0.1:9000\n"},
                 {".config.yaml.swp", "\x01\x02 not yaml ["},
                 {"config.yaml~", "remote: ["},
                 {"README", "remote: ["}},
                &bc);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(bc.remote().pull().addr(), "127.0.0.1:9000");
}

TEST_F(BootstrapTest, EmptyDirectoryHasNoServer) {
  fixture::Settings bc;
  ASSERT_TRUE(Load({}, &bc).has_value());
  EXPECT_FALSE(bc.has_remote());
}

TEST_F(BootstrapTest, ReferencesAndMisspelledKeys) {
  fixture::Settings bc;
  // pull.kind is set nowhere, so its reference gives the default after the colon, tcp; push.kind
  // has no default and gives an empty string. The unknown key adress does not fail the scan.
  auto r = Load({{"config.yaml",
                  "remote:\n"
                  "  pull:\n"
                  "    addr: 127.0.0.1:9000\n"
                  "    network: ${remote.pull.kind:tcp}\n"
                  "  push:\n"
                  "    addr: ${remote.pull.addr}\n"
                  "    network: ${remote.push.kind}\n"
                  "    adress: 127.0.0.1:1\n"
                  "    timeout: 0.5s\n"}},
                &bc);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(bc.remote().push().addr(), "127.0.0.1:9000");
  EXPECT_EQ(bc.remote().pull().network(), "tcp");
  EXPECT_EQ(bc.remote().push().network(), "");
  EXPECT_EQ(bc.remote().push().timeout().nanos(), 500000000);
}

TEST_F(BootstrapTest, ValuesOfTheWrongFormFailTheScan) {
  // The JSON form of a protobuf Duration is a string of seconds ending in s, so 500ms, 1m and the
  // bare number 2 are refused.
  for (const char* push :
       {"timeout: 500ms", "timeout: 1m", "timeout: 2", "enable: yes", "addr: 8000"}) {
    fixture::Settings bc;
    EXPECT_FALSE(Load({{"config.yaml", std::string("remote:\n  push:\n    ") + push + "\n"}}, &bc))
        << push;
  }
}

}  // namespace
}  // namespace ravelin::confdecoder
