#pragma once
// The one error type of the code base.
//
// An Error is an immutable text with an optional wrapped error behind it, forming a chain
// that can be searched for a sentinel (`Is`) or for a typed detail (`As`), such as the
// service error record or a gRPC status. Errors are cheap to copy (one shared pointer).
// Results are Result<T>: a std::expected<T, Error> that may not be dropped.

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace ravelin {

// A typed payload carried by one link of an error chain. Derive from it to attach
// structured details that a caller can find with Error::As<T>().
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

class [[nodiscard]] Error {
 public:
  // A plain error with the given text.
  explicit Error(std::string text);

  // An error whose text is `text` and that wraps `inner`: Is/As see through it.
  static Error Wrap(Error inner, std::string text);

  // An error carrying a typed detail; `text` is its text form.
  static Error WithDetail(std::string text, std::shared_ptr<const ErrorDetail> detail,
                          const Error* inner = nullptr);

  const std::string& Text() const { return node_->text; }

  // The wrapped error, or nullptr at the end of the chain.
  const Error* Unwrap() const { return node_->wrapped.get(); }

  // The detail of this link alone, or nullptr.
  const ErrorDetail* Detail() const { return node_->detail.get(); }

  // True when this error or any error it wraps is `target` itself (identity, as for
  // sentinels made once and shared).
  bool Is(const Error& target) const;

  // The first detail of type T along the chain, or nullptr.
  template <typename T>
  const T* As() const {
    for (const Error* e = this; e != nullptr; e = e->Unwrap()) {
      if (const auto* d = dynamic_cast<const T*>(e->Detail())) return d;
    }
    return nullptr;
  }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Error> wrapped;
    std::shared_ptr<const ErrorDetail> detail;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  std::shared_ptr<const Node> node_;
};

// std::expected<T, Error> that the compiler refuses to see dropped: a call whose Result is
// ignored does not build (-Werror=unused-result). Say `(void)` with a reason where ignoring
// the error is right.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}
};

// Shorthand for returning an error from a function whose result is Result<T>.
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}

}  // namespace ravelin

// Formatted texts embed an error as its text.
template <>
struct fmt::formatter<ravelin::Error> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const ravelin::Error& e, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Text(), ctx);
  }
};
