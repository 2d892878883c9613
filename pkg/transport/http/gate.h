#pragma once
// The bearer-token check of the HTTP routes: the connection runs it as soon as a request's
// head is read and its route chosen, so that a refused request has none of its body read,
// binds nothing and reaches no middleware or service.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/auth/authenticator.h"
#include "pkg/auth/refusal_log.h"
#include "pkg/transport/transport.h"

namespace ravelin::transport::http {

class Gate {
 public:
  Gate(std::shared_ptr<const auth::Authenticator> authenticator,
       std::shared_ptr<auth::RefusalLog> refusals);

  // The verdict on a request whose "Authorization" field has `values`: an accepted one has
  // its token's name, a refused one is logged through the refusal log as "METHOD TEMPLATE"
  // of its route (no text the client chose) from `peer`.
  auth::Verdict Check(const std::vector<std::string_view>& values, std::string_view method,
                      std::string_view path_template, std::string_view peer) const;

  // The answer to a request refused for `r`: 401 with "WWW-Authenticate: Bearer" and the
  // service error of code 401, reason "UNAUTHENTICATED", encoded as `request_header`'s
  // Accept asks (the reply codec). Gives the status.
  static int Refusal(auth::Refusal r, const Header& request_header, Header* reply_header,
                     std::string* body);

 private:
  std::shared_ptr<const auth::Authenticator> authenticator_;
  std::shared_ptr<auth::RefusalLog> refusals_;
};

}  // namespace ravelin::transport::http
