#pragma once
// The parts of a request head that Beast's parser takes on trust: the list of transfer
// codings, which decides where the body ends, and the Host field.

#include <cstdint>
#include <string_view>

namespace ravelin::transport::http {

// The transfer codings of a request, its Transfer-Encoding fields read as one list in the
// order they came (RFC 9112 §6.1). The server implements chunked alone.
class TransferCodings {
 public:
  enum class Verdict : uint8_t {
    kNone,            // no Transfer-Encoding field
    kChunked,         // chunked, once and last: the body is framed by its chunks
    kMalformed,       // chunked not last or more than once, or not a list of codings: 400
    kNotImplemented,  // chunked last after a coding the server does not implement: 501
  };

  // Adds one Transfer-Encoding field's value.
  void Add(std::string_view value);
  Verdict verdict() const;

 private:
  bool present_ = false;
  bool chunked_ = false;  // chunked came, and no coding after it may
  bool malformed_ = false;
  bool unknown_ = false;
};

// Whether `value` is a valid Host field value: uri-host [ ":" port ] (RFC 9110 §7.2), or
// empty, as a target without an authority is sent.
bool ValidHost(std::string_view value);

}  // namespace ravelin::transport::http
