#include <cstdlib>

#include "pkg/log/log.h"

namespace ravelin::log {

void Helper::Write(Level level, std::string msg, const std::source_location& where) const {
  const Value keyvals[] = {Value("msg"), Value(std::move(msg))};
  logger_->Log(level, keyvals, where, nullptr);
}

void Helper::WriteAdmitted(Level level, std::string msg, const std::source_location& where) const {
  const Value keyvals[] = {Value("msg"), Value(std::move(msg))};
  logger_->LogAdmitted(level, keyvals, where, nullptr);
}

void Helper::Pairs(Level level, const std::source_location& where,
                   std::vector<Value> keyvals) const {
  logger_->Log(level, keyvals, where, nullptr);
}

std::string Helper::Join(std::string_view first, std::vector<Value> rest) {
  std::string out(first);
  bool prev_text = true;
  for (const Value& v : rest) {
    bool is_text = std::holds_alternative<std::string>(v.storage());
    if (!prev_text && !is_text) out += ' ';
    out += v.ToString();
    prev_text = is_text;
  }
  return out;
}

// Every line is already on standard error when its Log returns, so there is nothing to
// flush; running static destructors while other threads still serve could crash the process
// and turn status 1 into a signal.
void Helper::Exit() { std::_Exit(1); }

}  // namespace ravelin::log
