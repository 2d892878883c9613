#include "pkg/contrib/logging/base_logger.h"

#include "pkg/log/print.h"

namespace ravelin::logging {
namespace {

constexpr size_t kKeptBuffer = 64 * 1024;

}  // namespace

Settings DevelopmentSettings() { return Settings{}; }

Settings ProductionSettings() {
  Settings s;
  s.form = Form::kJson;
  s.stack_level = log::Level::kError;
  s.sampling = SamplingSettings{};
  return s;
}

BaseLogger::BaseLogger(Settings settings) : settings_(std::move(settings)) {
  if (settings_.sampling) sampler_.emplace(*settings_.sampling, settings_.clock);
}

void BaseLogger::WriteAdmitted(log::Level level, std::string_view message,
                               std::span<const Field> fields, const std::source_location& caller) {
  std::string stack;
  if (level >= settings_.stack_level && settings_.stack_trace)
    stack = settings_.stack_trace(caller);
  // Each thread encodes into a buffer of its own, kept between entries so that a line
  // costs no allocation; one that grew for a very long line is given back.
  thread_local std::string line;
  line.clear();
  AppendLine(line, Entry{level, message, fields, stack}, settings_.form);
  {
    std::lock_guard lock(mu_);
    if (auto written = settings_.output->Write(line); !written) ReportWriteError(written.error());
  }
  if (line.capacity() > kKeptBuffer) std::string().swap(line);
}

void BaseLogger::ReportWriteError(const Error& error) {
  std::string report;
  log::AppendRfc3339(report, settings_.clock->Now());
  report += " write error: ";
  report += error.Text();
  report += '\n';
  // Nothing is left to tell when the error output fails too.
  (void)settings_.error_output->Write(report);
}

}  // namespace ravelin::logging
