// Errors as values: an empty Error means success. Shared error values compare by
// identity (also through wrapping); error records carrying fields are found by type.
#pragma once

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>

namespace zelk::base {

class Error {
 public:
  Error() = default;  // success

  // A new error value; each call makes a distinct identity.
  static Error New(std::string text);

  // An error record: T is copied in and must offer `std::string Text() const`.
  template <class T>
  static Error Record(T rec) {
    auto n = std::make_shared<Node>();
    n->text = rec.Text();
    n->type = std::type_index(typeid(T));
    n->record = std::make_shared<T>(std::move(rec));
    return Error(std::move(n));
  }

  // `context: inner`, keeping inner reachable for Is/As.
  static Error Wrap(const Error& inner, std::string_view context);
  // Same text as given, but inner stays reachable for Is/As.
  static Error WrapText(const Error& inner, std::string text);

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }
  const std::string& Text() const;

  // Identity: the same value (not merely the same text).
  bool SameAs(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> wrapped;
    std::optional<std::type_index> type;
    std::shared_ptr<const void> record;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}

  std::shared_ptr<const Node> node_;

  friend bool Is(const Error& err, const Error& target);
  template <class T>
  friend const T* As(const Error& err);
};

// True when err is target or wraps it.
bool Is(const Error& err, const Error& target);

// The first record of type T in err's chain, or nullptr.
template <class T>
const T* As(const Error& err) {
  for (auto n = err.node_; n; n = n->wrapped) {
    if (n->type && *n->type == std::type_index(typeid(T))) return static_cast<const T*>(n->record.get());
  }
  return nullptr;
}

inline Error NewError(std::string text) { return Error::New(std::move(text)); }
inline Error Wrap(const Error& inner, std::string_view context) { return Error::Wrap(inner, context); }

// A value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error err) : v_(std::move(err)) {   // NOLINT(google-explicit-constructor)
    assert(std::get<Error>(v_) && "Result built from a success Error");
  }

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The error, or an empty Error when a value is held.
  Error err() const { return ok() ? Error() : std::get<Error>(v_); }

  T& value() & { return std::get<T>(v_); }
  const T& value() const& { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace zelk::base
