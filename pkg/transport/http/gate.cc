#include "pkg/transport/http/gate.h"

#include <string>
#include <utility>
#include <vector>

#include "pkg/errors/service_error.h"
#include "pkg/transport/http/route_context.h"

namespace ravelin::transport::http {

Gate::Gate(std::shared_ptr<const auth::Authenticator> authenticator,
           std::shared_ptr<auth::RefusalLog> refusals)
    : authenticator_(std::move(authenticator)), refusals_(std::move(refusals)) {}

RouteHandler Gate::Guard(RouteHandler handler) const {
  return [authenticator = authenticator_, refusals = refusals_,
          handler = std::move(handler)](RouteContext& rc) -> Result<void> {
    const std::vector<std::string> values = rc.transport().request_header().Values("Authorization");
    auth::Verdict v =
        authenticator->Check(std::vector<std::string_view>(values.begin(), values.end()));
    if (!v.refusal) {
      rc.transport().identity().token_name = std::move(v.token_name);
      return handler(rc);
    }
    // The template, not the target: the log holds no text the client chose.
    refusals->Refused(*v.refusal, rc.request().method + " " + rc.transport().path_template(),
                      rc.transport().peer());
    rc.ReplyError(
        errors::ServiceError(401, "UNAUTHENTICATED", std::string(auth::RefusalText(*v.refusal)))
            .ToError());
    rc.transport().reply_header().Set("WWW-Authenticate", "Bearer");
    return {};
  };
}

}  // namespace ravelin::transport::http
