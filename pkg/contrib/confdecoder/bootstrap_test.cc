// The loader with NormalDecoder, from files on disk to the Bootstrap record.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "conf/conf.pb.h"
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

class BootstrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = log::Global();
    log::SetGlobal(logger_);
  }
  void TearDown() override { log::SetGlobal(previous_); }

  // Loads the directory holding `files` and scans it into `bc`.
  Result<void> Load(const std::map<std::string, std::string>& files, conf::Bootstrap* bc) {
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
  conf::Bootstrap bc;
  auto r = Load({{"a.yaml", "server:\n  http:\n    addr: 127.0.0.1:1\n    network: tcp\n"},
                 {"b.yaml", "server:\n  http:\n    addr: 127.0.0.1:2\n"}},
                &bc);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(bc.server().http().addr(), "127.0.0.1:2");
  EXPECT_EQ(bc.server().http().network(), "tcp");
}

TEST_F(BootstrapTest, EmptyMapKeepsAndNullClears) {
  conf::Bootstrap bc;
  auto r = Load({{"a.yaml", "server:\n  http:\n    addr: 127.0.0.1:1\n    enable: true\n"},
                 {"b.yaml", "server:\n  http: {}\n"},
                 {"c.yaml", "server:\n  http:\n    enable: null\n"}},
                &bc);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(bc.server().http().addr(), "127.0.0.1:1");
  EXPECT_FALSE(bc.server().http().enable());
}

TEST_F(BootstrapTest, OnlyDecodableFilesAreRead) {
  ASSERT_EQ(::mkdir(dir_.Join("sub").c_str(), 0755), 0);
  WriteFile(dir_.Join("sub/config.yaml"), "server: [");
  conf::Bootstrap bc;
  auto r = Load({{"config.yaml", "server:\n  grpc:\n    addr: 127.0.0.1:9000\n"},
                 {".config.yaml.swp", "\x01\x02 not yaml ["},
                 {"config.yaml~", "server: ["},
                 {"README", "server: ["}},
                &bc);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(bc.server().grpc().addr(), "127.0.0.1:9000");
}

TEST_F(BootstrapTest, EmptyDirectoryHasNoServer) {
  conf::Bootstrap bc;
  ASSERT_TRUE(Load({}, &bc).has_value());
  EXPECT_FALSE(bc.has_server());
}

TEST_F(BootstrapTest, ReferencesAndMisspelledKeys) {
  conf::Bootstrap bc;
  auto r = Load({{"config.yaml",
                  "server:\n"
                  "  grpc:\n"
                  "    addr: 127.0.0.1:9000\n"
                  "    network: ${server.grpc.kind:tcp}\n"
                  "  http:\n"
                  "    addr: ${server.grpc.addr}\n"
                  "    network: ${server.http.kind}\n"
                  "    adress: 127.0.0.1:1\n"
                  "    timeout: 0.5s\n"}},
                &bc);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(bc.server().http().addr(), "127.0.0.1:9000");
  EXPECT_EQ(bc.server().grpc().network(), "tcp");
  EXPECT_EQ(bc.server().http().network(), "");
  EXPECT_EQ(bc.server().http().timeout().nanos(), 500000000);
}

TEST_F(BootstrapTest, ValuesOfTheWrongFormFailTheScan) {
  for (const char* http :
       {"timeout: 500ms", "timeout: 1m", "timeout: 2", "enable: yes", "addr: 8000"}) {
    conf::Bootstrap bc;
    EXPECT_FALSE(Load({{"config.yaml", std::string("server:\n  http:\n    ") + http + "\n"}}, &bc))
        << http;
  }
}

}  // namespace
}  // namespace ravelin::confdecoder
