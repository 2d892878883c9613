#pragma once
// The one error type of the code base.
//
// An Error is an immutable text with up to two errors behind it: the one it wraps (it is that
// error too: Wrap) and the one it was made from (its cause: Prefixed, CausedBy), whose text it
// carries. Both can be searched for a sentinel (`Is`) or for a typed detail (`As`), such as the
// service error record or a gRPC status; `IsOrWraps` follows what an error wraps alone. Errors
// are cheap to copy (one shared pointer). Results are Result<T>: a std::expected<T, Error> that
// may not be dropped.

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

  // An error made once and kept for the life of the process, for a sentinel that many
  // threads copy at a high rate (a context's end): its copies share no reference count, so
  // copying it writes nothing that another CPU reads. It is never freed: make one only where
  // it is kept for good (in static storage).
  static Error Sentinel(std::string text);

  // An error whose text is `text` and that wraps `inner`: Is/As see through it.
  static Error Wrap(Error inner, std::string text);

  // An error carrying a typed detail; `text` is its text form.
  static Error WithDetail(std::string text, std::shared_ptr<const ErrorDetail> detail,
                          const Error* inner = nullptr);

  // An error whose text is `prefix` followed by this error's text, made from this error:
  // the layer above says where it failed and Is/As still find what failed below.
  Error Prefixed(std::string_view prefix) const;

  // This error made from `cause`: the same text, detail and wrapped error, with `cause` behind
  // it for Is/As. For a text that carries the cause's text other than at its end, or an error
  // with a detail; a cause this error had is replaced.
  Error CausedBy(Error cause) const;

  const std::string& Text() const { return node_->text; }

  // The wrapped error, or nullptr at the end of the chain.
  const Error* Unwrap() const { return node_->wrapped.get(); }

  // The error this one was made from, or nullptr.
  const Error* Cause() const { return node_->cause.get(); }

  // The detail of this link alone, or nullptr.
  const ErrorDetail* Detail() const { return node_->detail.get(); }

  // True when this error, or any error behind it (wrapped or a cause), is `target` itself
  // (identity, as for sentinels made once and shared).
  bool Is(const Error& target) const;

  // True when this error or an error it wraps is `target`, not counting causes: what the
  // error says it is, as opposed to what it was made from.
  bool IsOrWraps(const Error& target) const;

  // The first detail of type T behind this error (wrapped or a cause), or nullptr.
  template <typename T>
  const T* As() const {
    const Error* found =
        Find([](const Error& e) { return dynamic_cast<const T*>(e.Detail()) != nullptr; });
    return found != nullptr ? dynamic_cast<const T*>(found->Detail()) : nullptr;
  }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Error> wrapped;
    std::shared_ptr<const Error> cause;
    std::shared_ptr<const ErrorDetail> detail;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  // The first error that `match` accepts: this one, what it wraps, then what it was made
  // from, depth first. Iterative, so that the length of a chain costs no stack.
  template <typename Match>
  const Error* Find(const Match& match) const {
    std::vector<const Error*> causes;  // still to search; allocates at the first branch only
    const Error* e = this;
    while (e != nullptr) {
      if (match(*e)) return e;
      const Error* next = e->Unwrap();
      if (const Error* cause = e->Cause()) {
        if (next != nullptr) {
          causes.push_back(cause);
        } else {
          next = cause;
        }
      }
      if (next == nullptr && !causes.empty()) {
        next = causes.back();
        causes.pop_back();
      }
      e = next;
    }
    return nullptr;
  }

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
