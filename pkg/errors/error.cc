/*
 * Builds and searches error chains made of shared, immutable nodes: copying an Error shares its
 * node, so identity survives copies.
 */
#include "pkg/errors/error.h"

namespace ravelin {

Error::Error(std::string text)
    : node_(std::make_shared<const Node>(Node{std::move(text), nullptr, nullptr})) {}

Error Error::Wrap(Error inner, std::string text) {
  return Error(std::make_shared<const Node>(
      Node{std::move(text), std::make_shared<const Error>(std::move(inner)), nullptr}));
}

Error Error::WithDetail(std::string text, std::shared_ptr<const ErrorDetail> detail,
                        const Error* inner) {
  return Error(std::make_shared<const Node>(
      Node{std::move(text), inner ? std::make_shared<const Error>(*inner) : nullptr,
           std::move(detail)}));
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->Unwrap()) {
    // Compares node addresses, not texts, so two errors built separately from the same words do
    // not match.
    if (e->node_ == target.node_) return true;
  }
  return false;
}

}  // namespace ravelin
