/*
 * Tests the greeting service on top of the real use case. One test puts a fake repository
 * underneath, which hands records straight back and can be told to fail; the other uses the data
 * layer's repository. A capturing logger is shared by the layers, so the tests can check the log
 * lines as well as the replies.
 */
#include "internal/service/greeter_service.h"

#include <gtest/gtest.h>

#include "internal/data/greeter_repo.h"
#include "pkg/testutil/capture_logger.h"

namespace ravelin::service {
namespace {

class EchoRepo final : public biz::GreeterRepo {
 public:
  Result<std::shared_ptr<biz::Greeter>> Save(const Context&,
                                             std::shared_ptr<biz::Greeter> g) override {
    // Read on each call, so a test can let some saves succeed and then make later ones fail
    // through the same service.
    if (fail) return Fail(*fail);
    return g;
  }
  Result<std::shared_ptr<biz::Greeter>> Update(const Context&,
                                               std::shared_ptr<biz::Greeter> g) override {
    return g;
  }
  Result<std::shared_ptr<biz::Greeter>> FindByID(const Context&, int64_t) override {
    return nullptr;
  }
  Result<std::vector<std::shared_ptr<biz::Greeter>>> ListByHello(const Context&,
                                                                 const std::string&) override {
    return {};
  }
  Result<std::vector<std::shared_ptr<biz::Greeter>>> ListAll(const Context&) override { return {}; }

  std::optional<Error> fail;
};

TEST(GreeterService, SayHello) {
  auto repo = std::make_shared<EchoRepo>();
  auto logger = std::make_shared<testutil::CaptureLogger>();
  auto svc = NewGreeterService(biz::NewGreeterUsecase(repo, logger));
  struct Case {
    const char* name;
    const char* want;
  };
  // An empty name is accepted and gives "Hello " with its trailing space; the third case shows
  // that multi-byte text and inner spaces pass through whole.
  for (const Case& c :
       {Case{"alice", "Hello alice"}, Case{"", "Hello "}, Case{"世界 x", "Hello 世界 x"}}) {
    helloworld::v1::HelloRequest req;
    req.set_name(c.name);
    auto reply = svc->SayHello(Context::Background(), req);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->message(), c.want);
  }
  // Comparing the whole list also proves that there is one line per call, in call order.
  EXPECT_EQ(logger->Messages(), (std::vector<std::string>{"CreateGreeter: alice", "CreateGreeter: ",
                                                          "CreateGreeter: 世界 x"}));

  const Error err("save failed");
  // Set after the log comparison, so whatever the failing call logs cannot disturb it.
  repo->fail = err;
  auto failed = svc->SayHello(Context::Background(), helloworld::v1::HelloRequest());
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().Is(err));
}

TEST(GreeterService, WithTheDataLayerRepository) {
  auto logger = std::make_shared<testutil::CaptureLogger>();
  auto repo = data::NewGreeterRepo(data::NewData(logger)->data, logger);
  auto svc = NewGreeterService(biz::NewGreeterUsecase(repo, logger));
  helloworld::v1::HelloRequest req;
  req.set_name("alice");
  auto reply = svc->SayHello(Context::Background(), req);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->message(), "Hello alice");
  EXPECT_EQ(logger->Messages(), std::vector<std::string>{"CreateGreeter: alice"});
}

}  // namespace
}  // namespace ravelin::service
