#pragma once
// Test helper: certificates made with the openssl program when the test runs, for servers
// and clients that speak TLS. Nothing is kept between runs.

#include <string>

namespace ravelin::testutil {

// In `dir`, each as NAME.pem (certificate) and NAME.key (its key, mode 0600), EC P-256:
//   ca        a CA
//   server    from ca, for localhost and 127.0.0.1 (subject CN=localhost)
//   client    from ca (subject O=ravelin-test, CN=orchestrator)
//   expired   from ca, no longer valid (subject CN=expired)
//   other-ca  another CA
//   stranger  from other-ca (subject CN=stranger)
// Fails the test when openssl does.
void MakeTestPki(const std::string& dir);

// "DIR/NAME.pem" and "DIR/NAME.key".
inline std::string PemOf(const std::string& dir, const std::string& name) {
  return dir + "/" + name + ".pem";
}
inline std::string KeyOf(const std::string& dir, const std::string& name) {
  return dir + "/" + name + ".key";
}

}  // namespace ravelin::testutil
