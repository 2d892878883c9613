#pragma once
// A request line that Beast's parser refused, looked at again. A server skips empty lines in
// front of a request line (RFC 9112 §2.2) and serves a later minor version of HTTP/1 as the
// latest it implements (RFC 9110 §2.5); Beast's parser refuses both.

#include <cstddef>
#include <cstdint>
#include <span>

namespace ravelin::transport::http {

struct StartMend {
  enum class Kind : uint8_t {
    kParse,        // parse again from `skip` bytes on, the version perhaps lowered to 1.1
    kRefuse,       // no mend makes the request line readable: 400
    kUnsupported,  // a major version of HTTP other than 1: 505
  };
  Kind kind = Kind::kRefuse;
  // The bytes of the empty lines in front, a CR that may begin one more included.
  size_t skip = 0;
  // The empty lines end in a CR whose LF has not come yet: what comes next must begin with it.
  bool after_cr = false;
};

// Mends `bytes`, the front of a connection's input, whose request line the parser refused:
// skips the empty lines in front, or lowers a minor version above 1 of HTTP/1 to 1 in place.
// `after_cr` when the empty lines skipped before ended in a CR.
StartMend MendRequestStart(std::span<char> bytes, bool after_cr);

}  // namespace ravelin::transport::http
