/*
 * Builds every Error as a new immutable node and searches the links between nodes. Combining
 * errors never edits an existing node, so copies held elsewhere keep their text. A node links only
 * to errors that already existed, so chains cannot loop and searches end.
 */
#include "pkg/errors/error.h"

namespace ravelin {

Error::Error(std::string text)
    : node_(std::make_shared<const Node>(Node{std::move(text), nullptr, nullptr, nullptr})) {}

Error Error::Sentinel(std::string text) {
  // Never freed. The pointer is made from an empty one, so it owns nothing and has no count.
  const Node* node = new Node{std::move(text), nullptr, nullptr, nullptr};
  return Error(std::shared_ptr<const Node>(std::shared_ptr<const Node>(), node));
}

Error Error::Wrap(Error inner, std::string text) {
  return Error(std::make_shared<const Node>(
      Node{std::move(text), std::make_shared<const Error>(std::move(inner)), nullptr, nullptr}));
}

Error Error::WithDetail(std::string text, std::shared_ptr<const ErrorDetail> detail,
                        const Error* inner) {
  // `*inner` is copied, sharing its node, so the caller's pointer need not outlive this call.
  return Error(std::make_shared<const Node>(
      Node{std::move(text), inner ? std::make_shared<const Error>(*inner) : nullptr, nullptr,
           std::move(detail)}));
}

Error Error::Prefixed(std::string_view prefix) const {
  std::string text;
  text.reserve(prefix.size() + Text().size());
  text += prefix;
  text += Text();
  return Error(std::make_shared<const Node>(
      Node{std::move(text), nullptr, std::make_shared<const Error>(*this), nullptr}));
}

// The new node does not link back to this one: `Is` on the result no longer finds this error
// itself, unless `cause` leads to it.
Error Error::CausedBy(Error cause) const {
  return Error(std::make_shared<const Node>(Node{node_->text, node_->wrapped,
                                                 std::make_shared<const Error>(std::move(cause)),
                                                 node_->detail}));
}

bool Error::Is(const Error& target) const {
  // Copies share one node pointer, so a copy of `target` matches too.
  return Find([&](const Error& e) { return e.node_ == target.node_; }) != nullptr;
}

bool Error::IsOrWraps(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->Unwrap()) {
    if (e->node_ == target.node_) return true;
  }
  return false;
}

}  // namespace ravelin
