/*
 * Runs the use case against an in-memory repository and a capturing logger, and checks what
 * reaches each of them. The first test follows records through a successful save and then makes
 * the same repository fail. The second pins the content and identity of the shared not-found
 * error.
 */
#include "internal/biz/greeter.h"

#include <gtest/gtest.h>

#include "pkg/errors/service_error.h"
#include "pkg/testutil/capture_logger.h"

namespace ravelin::biz {
namespace {

const ContextKey<int> kRequest("request");

class SavingRepo final : public GreeterRepo {
 public:
  Result<std::shared_ptr<Greeter>> Save(const Context&, std::shared_ptr<Greeter> g) override {
    // Recorded before the failure check, so a save that fails is still listed in saved.
    saved.push_back(g);
    if (fail) return Fail(*fail);
    return g;
  }
  Result<std::shared_ptr<Greeter>> Update(const Context&, std::shared_ptr<Greeter> g) override {
    return g;
  }
  Result<std::shared_ptr<Greeter>> FindByID(const Context&, int64_t) override { return nullptr; }
  Result<std::vector<std::shared_ptr<Greeter>>> ListByHello(const Context&,
                                                            const std::string&) override {
    return {};
  }
  Result<std::vector<std::shared_ptr<Greeter>>> ListAll(const Context&) override { return {}; }

  std::vector<std::shared_ptr<Greeter>> saved;
  // While empty, Save succeeds; once set, every later Save fails with this error.
  std::optional<Error> fail;
};

TEST(GreeterUsecase, CreateGreeterLogsAndSaves) {
  auto repo = std::make_shared<SavingRepo>();
  auto logger = std::make_shared<testutil::CaptureLogger>();
  auto uc = NewGreeterUsecase(repo, logger);
  Context ctx = WithValue(Context::Background(), kRequest, 7);

  // The empty name shows that an empty greeting is not refused: it is logged with nothing after
  // the colon and saved.
  for (const char* name : {"alice", ""}) {
    auto g = std::make_shared<Greeter>(Greeter{name});
    auto got = uc->CreateGreeter(ctx, g);
    ASSERT_TRUE(got.has_value());
    // Compares pointers, not contents: the caller must get back the very record it passed in.
    EXPECT_EQ(*got, g);
    EXPECT_EQ(repo->saved.back(), g);
  }
  std::vector<testutil::Entry> lines = logger->Entries();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].msg, "CreateGreeter: alice");
  EXPECT_EQ(lines[1].msg, "CreateGreeter: ");
  EXPECT_EQ(lines[0].level, log::Level::kInfo);
  ASSERT_TRUE(lines[0].context.has_value());
  // The value put into ctx above must be reachable from the log entry, which proves the logger was
  // bound to the caller's context.
  EXPECT_EQ(*lines[0].context->Value(kRequest), 7);

  const Error err("saving failed");
  repo->fail = err;
  auto failed = uc->CreateGreeter(ctx, std::make_shared<Greeter>(Greeter{"bob"}));
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().Is(err));
}

TEST(GreeterUsecase, UserNotFoundIsOneServiceError) {
  const errors::ServiceError* se = errors::FindServiceError(ErrUserNotFound());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->code(), 404);
  EXPECT_EQ(se->reason(), "USER_NOT_FOUND");
  EXPECT_EQ(se->message(), "user not found");
  // Compares addresses, so building a new error on each call would fail here.
  EXPECT_EQ(&ErrUserNotFound(), &ErrUserNotFound());
}

}  // namespace
}  // namespace ravelin::biz
