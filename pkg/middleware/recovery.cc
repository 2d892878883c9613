/*
 * Runs the inner handler inside a catch-all: its own result passes through untouched, while an
 * exception is held, put into words by Described, logged, and answered with the error from
 * ErrUnknownRequest.
 */
#include "pkg/middleware/recovery.h"

#include <exception>
#include <source_location>
#include <string>
#include <utility>

#include "pkg/contrib/logging/stacktrace.h"

namespace ravelin::middleware {
namespace {

constexpr size_t kMaxStack = 65536;

// Rethrows to find the type: a std::exception gives its what(), anything else, such as a thrown
// int, the fixed text. e must not be null, as rethrowing a null pointer is undefined.
std::string Described(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

const errors::ServiceError& ErrUnknownRequest() {
  // Allocated once and never deleted, so the reference stays valid even while other statics are
  // destroyed at exit.
  static const auto* err = new errors::ServiceError(500, "UNKNOWN", "unknown request error");
  return *err;
}

Middleware Recovery(std::shared_ptr<log::Logger> logger) {
  return [logger = std::move(logger)](Handler next) -> Handler {
    return
        [logger, next = std::move(next)](const Context& ctx, const google::protobuf::Message& req,
                                         google::protobuf::Message* reply) -> Result<void> {
          // Declared outside the try so that the exception object outlives the catch block and can
          // still be described in the log line.
          std::exception_ptr caught;
          try {
            return next(ctx, req, reply);
          } catch (...) {
            caught = std::current_exception();
          }
          std::string stack = logging::CaptureStackTrace(std::source_location::current());
          if (stack.size() > kMaxStack) stack.resize(kMaxStack);
          log::Helper(logger ? logger : log::Global())
              .WithContext(ctx)
              .Errorf("{}: {}\n{}\n", Described(caught), req.ShortDebugString(), stack);
          return Fail(ErrUnknownRequest().ToError());
        };
  };
}

}  // namespace ravelin::middleware
