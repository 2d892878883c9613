/*
 * Checks that the resource holder stays healthy and silent until its cleanup runs, and that the
 * greeting repository built on it echoes writes and answers reads with successful but empty
 * results.
 */
#include "internal/data/data.h"

#include <gtest/gtest.h>

#include "internal/data/greeter_repo.h"
#include "pkg/testutil/capture_logger.h"

namespace ravelin::data {
namespace {

TEST(Data, CheckAlwaysSucceedsAndCleanupLogsOnce) {
  auto logger = std::make_shared<testutil::CaptureLogger>();
  Result<DataWithCleanup> made = NewData(logger);
  ASSERT_TRUE(made.has_value());
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelled before the first check, so success shows that an ended context does not make the
  // component unhealthy.
  cancel();
  EXPECT_TRUE(made->data->Check(ctx).has_value());
  EXPECT_TRUE(made->data->Check(Context::Background()).has_value());
  EXPECT_TRUE(logger->Entries().empty());
  EXPECT_EQ(health::ComponentName(*made->data), "Data");

  made->cleanup();
  std::vector<testutil::Entry> lines = logger->Entries();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].msg, "closing the data resources");
  EXPECT_EQ(lines[0].level, log::Level::kInfo);
  // The cleanup closure logs through a helper that was not bound with WithContext, so its entry
  // carries no context.
  EXPECT_FALSE(lines[0].context.has_value());
}

TEST(GreeterRepo, StoresNothingAndFailsNever) {
  auto logger = std::make_shared<testutil::CaptureLogger>();
  auto repo = NewGreeterRepo(NewData(logger)->data, logger);
  Context ctx = Context::Background();
  auto g = std::make_shared<biz::Greeter>(biz::Greeter{"alice"});

  auto saved = repo->Save(ctx, g);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, g);
  auto updated = repo->Update(ctx, g);
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(*updated, g);
  auto found = repo->FindByID(ctx, 1);
  ASSERT_TRUE(found.has_value());
  // A miss is a success holding a null pointer, not an error.
  EXPECT_EQ(*found, nullptr);
  auto by_hello = repo->ListByHello(ctx, "alice");
  ASSERT_TRUE(by_hello.has_value());
  EXPECT_TRUE(by_hello->empty());
  auto all = repo->ListAll(ctx);
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(all->empty());
  EXPECT_TRUE(logger->Entries().empty());
}

}  // namespace
}  // namespace ravelin::data
