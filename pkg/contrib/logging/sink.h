#pragma once
// Where the base logger's bytes go: standard error in the process, a buffer or nowhere in
// tests and benchmarks.

#include <memory>
#include <string_view>

#include "pkg/errors/error.h"

namespace ravelin::logging {

class Sink {
 public:
  virtual ~Sink() = default;
  // Writes all of `bytes`, or says why not.
  virtual Result<void> Write(std::string_view bytes) = 0;
};

std::shared_ptr<Sink> StderrSink();

}  // namespace ravelin::logging
