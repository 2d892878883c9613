#pragma once
// The bearer-token check of the HTTP routes: it runs before a route's handler, so that a
// refused request binds nothing and reaches no middleware or service.

#include <memory>

#include "pkg/auth/authenticator.h"
#include "pkg/auth/refusal_log.h"
#include "pkg/transport/http/router.h"

namespace ravelin::transport::http {

class Gate {
 public:
  Gate(std::shared_ptr<const auth::Authenticator> authenticator,
       std::shared_ptr<auth::RefusalLog> refusals);

  // `handler` behind the check. A request without an accepted token is answered 401 with
  // "WWW-Authenticate: Bearer" and the service error of code 401, reason "UNAUTHENTICATED",
  // encoded as Accept asks (the reply codec), and logged through the refusal log. An
  // accepted one has the token's name in its transport record's identity.
  RouteHandler Guard(RouteHandler handler) const;

 private:
  std::shared_ptr<const auth::Authenticator> authenticator_;
  std::shared_ptr<auth::RefusalLog> refusals_;
};

}  // namespace ravelin::transport::http
