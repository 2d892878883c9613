#pragma once
// Recovery: an exception that escapes the inner handler becomes the service error 500
// "UNKNOWN" "unknown request error", after an error line bound to the request context; the
// server goes on serving.

#include <memory>

#include "pkg/errors/service_error.h"
#include "pkg/log/log.h"
#include "pkg/middleware/middleware.h"

namespace ravelin::middleware {

// 500 "UNKNOWN" "unknown request error".
const errors::ServiceError& ErrUnknownRequest();

// Logs through `logger`, or through the process-wide logger of the moment when it is null.
// The line is "%v: %+v\n%s\n": what escaped, the request in text form, and the stack of the
// request's thread where the exception was caught, cut at 65536 bytes.
Middleware Recovery(std::shared_ptr<log::Logger> logger = nullptr);

}  // namespace ravelin::middleware
