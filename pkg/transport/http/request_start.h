#pragma once
// A request line that Beast's parser refused, looked at again. A server skips empty lines in
// front of a request line (RFC 9112 §2.2); Beast's parser refuses them.

#include <cstddef>
#include <cstdint>
#include <span>

namespace ravelin::transport::http {

struct StartMend {
  enum class Kind : uint8_t {
    kParse,   // parse again from `skip` bytes on
    kRefuse,  // no mend makes the request line readable: 400
  };
  Kind kind = Kind::kRefuse;
  // The bytes of the empty lines in front, a CR that may begin one more included.
  size_t skip = 0;
  // The empty lines end in a CR whose LF has not come yet: what comes next must begin with it.
  bool after_cr = false;
};

// Mends `bytes`, the front of a connection's input, whose request line the parser refused:
// skips the empty lines in front. `after_cr` when the empty lines skipped before ended in a CR.
StartMend MendRequestStart(std::span<char> bytes, bool after_cr);

}  // namespace ravelin::transport::http
