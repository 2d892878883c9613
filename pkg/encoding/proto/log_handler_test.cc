/*
 * Makes protobuf report a badly encoded string while standard error is captured, once with a
 * logger set and once without, and checks where the line ends up.
 */
#include "pkg/encoding/proto/log_handler.h"

#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include "errors/errors.pb.h"
#include "pkg/testutil/capture_logger.h"

namespace ravelin::encoding::proto {
namespace {

// Serializing a string field that holds text that is not UTF-8 makes protobuf log an error.
void ProvokeProtobufError() {
  ::errors::Status s;
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8.
  s.set_message("\xff\xfe not UTF-8");
  std::string out;
  (void)s.SerializeToString(&out);
}

class RouteProtobufLogsTest : public ::testing::Test {
 protected:
  void TearDown() override { google::protobuf::SetLogHandler(saved_); }
  // SetLogHandler returns the handler it replaces, so this initializer saves the current one
  // before the test body installs its own; TearDown puts it back, as the handler is shared by the
  // whole process.
  google::protobuf::LogHandler* saved_ = google::protobuf::SetLogHandler(nullptr);
};

TEST_F(RouteProtobufLogsTest, LinesGoThroughTheLoggerNotStandardError) {
  auto logger = std::make_shared<testutil::CaptureLogger>();
  RouteProtobufLogs(logger);
  ::testing::internal::CaptureStderr();
  ProvokeProtobufError();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  std::vector<testutil::Entry> entries = logger->Entries();
  // One serialization must give one line. The ASSERT ends the test otherwise, since the checks
  // below index entries[0].
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, log::Level::kError);
  EXPECT_TRUE(entries[0].msg.starts_with("libprotobuf ")) << entries[0].msg;
  EXPECT_NE(entries[0].msg.find("errors.Status.message"), std::string::npos) << entries[0].msg;
  EXPECT_NE(entries[0].msg.find("invalid UTF-8"), std::string::npos) << entries[0].msg;
}

TEST_F(RouteProtobufLogsTest, WithoutALoggerLinesAreDropped) {
  RouteProtobufLogs(nullptr);
  ::testing::internal::CaptureStderr();
  ProvokeProtobufError();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace ravelin::encoding::proto
