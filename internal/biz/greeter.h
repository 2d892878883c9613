#pragma once
// The greeting demo: a record, its repository interface and the one use case, kept to show
// the layering end to end. Nothing here touches clusters or stored state.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/log/log.h"

namespace ravelin::biz {

struct Greeter {
  std::string Hello;
};

// The service error 404 "USER_NOT_FOUND" "user not found", made once. No operation of the
// agent returns it; it documents the kind for clients.
const Error& ErrUserNotFound();

class GreeterRepo {
 public:
  virtual ~GreeterRepo() = default;
  virtual Result<std::shared_ptr<Greeter>> Save(const Context& ctx, std::shared_ptr<Greeter> g) = 0;
  virtual Result<std::shared_ptr<Greeter>> Update(const Context& ctx,
                                                  std::shared_ptr<Greeter> g) = 0;
  // No record (nullptr) and no error when there is none.
  virtual Result<std::shared_ptr<Greeter>> FindByID(const Context& ctx, int64_t id) = 0;
  virtual Result<std::vector<std::shared_ptr<Greeter>>> ListByHello(const Context& ctx,
                                                                    const std::string& hello) = 0;
  virtual Result<std::vector<std::shared_ptr<Greeter>>> ListAll(const Context& ctx) = 0;
};

class GreeterUsecase {
 public:
  GreeterUsecase(std::shared_ptr<GreeterRepo> repo, std::shared_ptr<log::Logger> logger);

  // Logs the greeting and saves it; gives back what the repository gives.
  Result<std::shared_ptr<Greeter>> CreateGreeter(const Context& ctx,
                                                 std::shared_ptr<Greeter> g) const;

 private:
  std::shared_ptr<GreeterRepo> repo_;
  log::Helper log_;
};

std::shared_ptr<GreeterUsecase> NewGreeterUsecase(std::shared_ptr<GreeterRepo> repo,
                                                  std::shared_ptr<log::Logger> logger);

}  // namespace ravelin::biz
