/*
 * Checks PEM certificates and keys with OpenSSL and writes a certificate's subject as text. Every
 * OpenSSL object is held by a unique_ptr with its own free function, so early returns release it.
 * OpenSSL leaves its errors in a queue per thread: both checks empty it before reading, so that an
 * older error is not taken for theirs, and again before returning.
 */
#include "pkg/transport/tls/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace ravelin::transport {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Certificate = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// The BIO reads `pem` in place, without a copy, so the text must outlive it.
Bio Memory(std::string_view pem) {
  return Bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

Certificate ReadCertificate(BIO* bio) {
  return Certificate(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
}

// A PEM reader that ran out of input leaves "no start line" as its last error; anything
// else is a block that did not parse.
bool EndOfInput() {
  unsigned long err = ERR_peek_last_error();
  return ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
}

}  // namespace

Result<void> CheckCertificates(std::string_view pem) {
  ERR_clear_error();
  Bio bio = Memory(pem);
  int count = 0;
  while (Certificate cert = ReadCertificate(bio.get())) ++count;
  // Read before the queue is cleared, as only the last error tells why the loop stopped. Text
  // without any PEM block ends cleanly with a count of 0 and gets the second message.
  const bool clean_end = EndOfInput();
  ERR_clear_error();
  if (!clean_end) return Fail("a PEM block that is not a certificate");
  if (count == 0) return Fail("no PEM certificate in it");
  return {};
}

Result<void> CheckKeyPair(std::string_view cert_pem, std::string_view key_pem) {
  ERR_clear_error();
  Bio key_bio = Memory(key_pem);
  Key key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (key == nullptr) {
    ERR_clear_error();
    return Fail("no PEM private key in it (or one with a passphrase)");
  }
  Bio cert_bio = Memory(cert_pem);
  Certificate cert = ReadCertificate(cert_bio.get());
  // Only the first certificate is read, so intermediates after it play no part. One that is
  // missing or does not parse fails like a key that does not match.
  const bool pair = cert != nullptr && X509_check_private_key(cert.get(), key.get()) == 1;
  ERR_clear_error();
  if (!pair) return Fail("not the key of the certificate");
  return {};
}

std::string SubjectOf(X509* cert) {
  X509_NAME* name = X509_get_subject_name(cert);
  Bio bio(BIO_new(BIO_s_mem()));
  if (name == nullptr || bio == nullptr ||
      X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) {
    return "";
  }
  char* text = nullptr;
  // `text` points into the BIO's own memory, with no terminating zero promised, so it is copied by
  // length before the BIO is freed.
  const long len = BIO_get_mem_data(bio.get(), &text);
  return len > 0 ? std::string(text, static_cast<size_t>(len)) : "";
}

}  // namespace ravelin::transport
