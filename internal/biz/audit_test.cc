/*
 * Checks the text that RequesterFields gives for a client with no identity, a token, a certificate
 * or both, and for a context without a client. Each case is a row whose identity is put into a
 * fresh context with the same peer address.
 */
#include "internal/biz/audit.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/testutil/client_context.h"

namespace ravelin::biz {
namespace {

TEST(RequesterFields, NameThePeerAndWhoItIs) {
  struct Case {
    const char* name;
    transport::Identity identity;
    // The whole expected text, with its leading blank, which callers rely on when they append it
    // to another field.
    std::string want;
  };
  const Case cases[] = {
      {"nobody", {}, R"( peer="192.0.2.7:1" identity="anonymous")"},
      {"a token", {"", "0123456789ab"}, R"( peer="192.0.2.7:1" identity="token:0123456789ab")"},
      {"a certificate",
       {"CN=orchestrator", ""},
       R"( peer="192.0.2.7:1" identity="CN=orchestrator")"},
      {"both",
       {"CN=orchestrator", "0123456789ab"},
       R"( peer="192.0.2.7:1" identity="CN=orchestrator token:0123456789ab")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        RequesterFields(testutil::WithClient(Context::Background(), "192.0.2.7:1", c.identity)),
        c.want)
        << c.name;
  }
  // A bare background context has no peer, yet both fields are still written: the address as an
  // empty quoted text, the identity as the fallback.
  EXPECT_EQ(RequesterFields(Context::Background()), R"( peer="" identity="anonymous")");
}

}  // namespace
}  // namespace ravelin::biz
