/*
 * Creates the test certificates by running one shell script through /bin/sh, bounded to a minute;
 * the script stops at the first step that fails, and its output becomes the test's failure
 * message.
 */
#include "pkg/testutil/test_pki.h"

#include <gtest/gtest.h>

#include <chrono>

#include "pkg/context/context.h"
#include "pkg/exec/exec.h"

namespace ravelin::testutil {
namespace {

// Each step a shell function, so that the steps read as the list in the header.
constexpr char kScript[] = R"(set -e
cd "$1"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key"; chmod 600 "$1.key"; }
ca() { key "$1"; openssl req -x509 -new -key "$1.key" -out "$1.pem" -days 3 -subj "/CN=$1"; }
# NAME CA SUBJECT SAN DAYS: a negative DAYS makes a certificate whose time is over.
leaf() {
  key "$1"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "$3"
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth,clientAuth\n' "$4" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -out "$1.pem" \
    -days "$5" -extfile "$1.ext" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}
ca ca
ca other-ca
leaf server ca "/CN=localhost" "DNS:localhost,IP:127.0.0.1" 3
leaf client ca "/O=ravelin-test/CN=orchestrator" "DNS:orchestrator" 3
leaf expired ca "/CN=expired" "DNS:expired" -1
leaf stranger other-ca "/CN=stranger" "DNS:stranger" 3
)";

}  // namespace

void MakeTestPki(const std::string& dir) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::minutes(1));
  // After -c and the script, sh takes the next word as $0, so "pki" fills that place and dir
  // arrives as $1, which the script enters before it writes anything.
  exec::Output out = exec::CombinedOutput(ctx, "/bin/sh", {"-c", kScript, "pki", dir});
  cancel();
  // A fatal assertion returns from this function only, so the calling test goes on unless it
  // checks for the failure itself.
  ASSERT_FALSE(out.error.has_value()) << out.error->Text() << "\n" << out.combined;
}

}  // namespace ravelin::testutil
