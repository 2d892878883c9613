#pragma once
// The base logger: encodes one entry (level, message, fields) in one of the two line forms
// and writes it to its sink in one write under a lock, so that lines of different threads
// never interleave. Logging never fails towards the caller: a write error is reported on
// the error output.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "pkg/contrib/logging/encoder.h"
#include "pkg/contrib/logging/sampler.h"
#include "pkg/contrib/logging/sink.h"
#include "pkg/contrib/logging/stacktrace.h"
#include "pkg/log/clock.h"
#include "pkg/log/log.h"

namespace ravelin::logging {

struct Settings {
  Form form = Form::kConsole;
  // Entries at this level and above carry a stack trace.
  log::Level stack_level = log::Level::kWarn;
  std::optional<SamplingSettings> sampling;
  std::shared_ptr<Sink> output = StderrSink();
  std::shared_ptr<Sink> error_output = StderrSink();
  std::shared_ptr<const log::Clock> clock = log::SystemClock();
  std::function<std::string(const std::source_location&)> stack_trace = CaptureStackTrace;
};

// The console form, stack traces from warn, no sampling.
Settings DevelopmentSettings();
// The JSON form, stack traces from error, sampling 100 then every 100th per second.
Settings ProductionSettings();

class BaseLogger {
 public:
  explicit BaseLogger(Settings settings);

  // `caller` is the logging statement, where the stack trace starts. An entry the sampler
  // drops is not written.
  void Write(log::Level level, std::string_view message, std::span<const Field> fields,
             const std::source_location& caller) {
    if (Admit(level, message)) WriteAdmitted(level, message, fields, caller);
  }
  // The sampler's verdict on an entry, counted: for a caller with work to do before it writes
  // (computing the fields), which then writes what was admitted with WriteAdmitted.
  bool Admit(log::Level level, std::string_view message) {
    return !sampler_ || sampler_->Admit(level, message);
  }
  void WriteAdmitted(log::Level level, std::string_view message, std::span<const Field> fields,
                     const std::source_location& caller);

 private:
  void ReportWriteError(const Error& error);

  Settings settings_;
  std::optional<Sampler> sampler_;
  std::mutex mu_;
};

}  // namespace ravelin::logging
