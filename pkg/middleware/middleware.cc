/*
 * Wraps the handler from the last step to the first; an empty list returns the handler unchanged.
 */
#include "pkg/middleware/middleware.h"

#include <utility>

namespace ravelin::middleware {

Middleware Chain(std::vector<Middleware> steps) {
  return [steps = std::move(steps)](Handler h) {
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) h = (*it)(std::move(h));
    return h;
  };
}

}  // namespace ravelin::middleware
