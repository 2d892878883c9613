/*
 * Implements the greeting repository without storage: writes hand the caller's pointer back and
 * reads succeed with nothing in them. The context arguments are unnamed because no method looks at
 * them.
 */
#include "internal/data/greeter_repo.h"

namespace ravelin::data {

greeterRepo::greeterRepo(std::shared_ptr<Data> data, std::shared_ptr<log::Logger> logger)
    : data_(std::move(data)), log_(std::move(logger)) {}

std::shared_ptr<biz::GreeterRepo> NewGreeterRepo(std::shared_ptr<Data> data,
                                                 std::shared_ptr<log::Logger> logger) {
  return std::make_shared<greeterRepo>(std::move(data), std::move(logger));
}

Result<std::shared_ptr<biz::Greeter>> greeterRepo::Save(const Context&,
                                                        std::shared_ptr<biz::Greeter> g) {
  // The same shared object goes back, not a copy, so later changes through either pointer are
  // visible in both.
  return g;
}

Result<std::shared_ptr<biz::Greeter>> greeterRepo::Update(const Context&,
                                                          std::shared_ptr<biz::Greeter> g) {
  return g;
}

Result<std::shared_ptr<biz::Greeter>> greeterRepo::FindByID(const Context&, int64_t) {
  // A success wrapping an empty pointer: callers must test the pointer as well as the result.
  return nullptr;
}

Result<std::vector<std::shared_ptr<biz::Greeter>>> greeterRepo::ListByHello(const Context&,
                                                                            const std::string&) {
  return std::vector<std::shared_ptr<biz::Greeter>>();
}

Result<std::vector<std::shared_ptr<biz::Greeter>>> greeterRepo::ListAll(const Context&) {
  return std::vector<std::shared_ptr<biz::Greeter>>();
}

}  // namespace ravelin::data
