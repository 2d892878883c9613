/*
 * Puts a storeless repository behind the biz::GreeterRepo interface, which is the type the factory
 * returns.
 */
#pragma once
// The greeting repository: stores nothing and gives back what it is given.

#include <memory>

#include "internal/biz/greeter.h"
#include "internal/data/data.h"
#include "pkg/log/log.h"

namespace ravelin::data {

class greeterRepo final : public biz::GreeterRepo {
 public:
  greeterRepo(std::shared_ptr<Data> data, std::shared_ptr<log::Logger> logger);

  Result<std::shared_ptr<biz::Greeter>> Save(const Context& ctx,
                                             std::shared_ptr<biz::Greeter> g) override;
  Result<std::shared_ptr<biz::Greeter>> Update(const Context& ctx,
                                               std::shared_ptr<biz::Greeter> g) override;
  // Succeeds with a null pointer for any id, so a successful result must still be tested before it
  // is dereferenced.
  Result<std::shared_ptr<biz::Greeter>> FindByID(const Context& ctx, int64_t id) override;
  Result<std::vector<std::shared_ptr<biz::Greeter>>> ListByHello(const Context& ctx,
                                                                 const std::string& hello) override;
  Result<std::vector<std::shared_ptr<biz::Greeter>>> ListAll(const Context& ctx) override;

 private:
  // Shared ownership keeps the holder alive at least as long as the repository.
  std::shared_ptr<Data> data_;
  log::Helper log_;
};

// Takes both pointers by value, so a caller may move them in or keep sharing them.
std::shared_ptr<biz::GreeterRepo> NewGreeterRepo(std::shared_ptr<Data> data,
                                                 std::shared_ptr<log::Logger> logger);

}  // namespace ravelin::data
