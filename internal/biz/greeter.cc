/*
 * Passes a greeting through to the repository after logging it, and holds the shared not-found
 * error. The use case keeps no state beyond its repository and log helper.
 */
#include "internal/biz/greeter.h"

#include "helloworld/v1/error_reason.pb.h"
#include "pkg/errors/service_error.h"
#include "pkg/text/cut.h"

namespace ravelin::biz {

const Error& ErrUserNotFound() {
  // Built on the first call and never deleted, so the returned reference stays valid even while
  // other statics are destroyed at exit.
  static const Error* err = new Error(
      errors::ServiceError(404, helloworld::v1::ErrorReason_Name(helloworld::v1::USER_NOT_FOUND),
                           "user not found")
          .ToError());
  return *err;
}

GreeterUsecase::GreeterUsecase(std::shared_ptr<GreeterRepo> repo,
                               std::shared_ptr<log::Logger> logger)
    : repo_(std::move(repo)), log_(std::move(logger)) {}

std::shared_ptr<GreeterUsecase> NewGreeterUsecase(std::shared_ptr<GreeterRepo> repo,
                                                  std::shared_ptr<log::Logger> logger) {
  return std::make_shared<GreeterUsecase>(std::move(repo), std::move(logger));
}

Result<std::shared_ptr<Greeter>> GreeterUsecase::CreateGreeter(const Context& ctx,
                                                               std::shared_ptr<Greeter> g) const {
  // The log line must come before the move below, which gives up `g`; `g` is dereferenced here, so
  // it must not be null.
  log_.WithContext(ctx).Infof("CreateGreeter: {}", text::Cut(g->Hello));
  return repo_->Save(ctx, std::move(g));
}

}  // namespace ravelin::biz
