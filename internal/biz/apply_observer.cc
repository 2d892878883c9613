/*
 * Turns an apply outcome into a fixed lower-case text; the switch has no default, so a compiler
 * can warn when an enumerator is left out.
 */
#include "internal/biz/apply_observer.h"

namespace ravelin::biz {

std::string_view ApplyResultName(ApplyResult result) {
  switch (result) {
    case ApplyResult::kSuccess:
      return "success";
    case ApplyResult::kInvalid:
      return "invalid";
    case ApplyResult::kWriteError:
      return "write_error";
    case ApplyResult::kReloadError:
      return "reload_error";
    case ApplyResult::kLockTimeout:
      return "lock_timeout";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "unknown";
}

}  // namespace ravelin::biz
