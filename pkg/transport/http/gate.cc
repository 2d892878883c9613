/*
 * Asks the shared authenticator for a verdict on each guarded request and logs a refusal under the
 * route's operation; the 401 answer is built apart, by a static function that needs no gate
 * object, only the refusal the verdict carried.
 */
#include "pkg/transport/http/gate.h"

#include <utility>

#include "pkg/errors/service_error.h"
#include "pkg/transport/http/codec.h"

namespace ravelin::transport::http {

Gate::Gate(std::shared_ptr<const auth::Authenticator> authenticator,
           std::shared_ptr<auth::RefusalLog> refusals)
    : authenticator_(std::move(authenticator)), refusals_(std::move(refusals)) {}

auth::Verdict Gate::Check(const std::vector<std::string_view>& values, std::string_view method,
                          std::string_view path_template, std::string_view peer) const {
  auth::Verdict v = authenticator_->Check(values);
  if (v.refusal) {
    // Built only for a refusal, so an accepted request pays for no string.
    std::string operation(method);
    operation += ' ';
    operation += path_template;
    refusals_->Refused(*v.refusal, operation, peer);
  }
  return v;
}

int Gate::Refusal(auth::Refusal r, const Header& request_header, Header* reply_header,
                  std::string* body) {
  const int status = EncodeError(
      request_header,
      errors::ServiceError(401, "UNAUTHENTICATED", std::string(auth::RefusalText(r))).ToError(),
      reply_header, body);
  // HTTP requires a challenge in a 401 answer.
  reply_header->Set("WWW-Authenticate", "Bearer");
  return status;
}

}  // namespace ravelin::transport::http
