// Result<T, E>: the value of an operation that can fail, carrying either its value or its error.
//
// Errors are values across every subsystem boundary; this is the one shape they take. It follows
// std::expected (C++23), which g++ 12 in C++20 mode does not offer: construct a success from a T,
// a failure from `Err(e)`. Reading value() of a failure (or error() of a success) is a programming
// fault and aborts rather than returning garbage.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

namespace velmari {

template <class E>
struct Err {
  E error;
  explicit Err(E e) : error(std::move(e)) {}
};
template <class E>
Err(E) -> Err<E>;

// The value type of a Result whose success carries nothing.
struct Unit {
  friend bool operator==(Unit, Unit) { return true; }
};

namespace detail {
[[noreturn]] inline void result_misuse(const char* what) {
  std::fprintf(stderr, "velmari: Result misuse: %s\n", what);
  std::abort();
}
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result() requires std::is_same_v<T, Unit> : data_(std::in_place_index<0>, Unit{}) {}
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  template <class G>
    requires std::is_constructible_v<E, G>
  Result(Err<G> err) : data_(std::in_place_index<1>, E(std::move(err.error))) {}  // NOLINT

  bool has_value() const { return data_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    if (!has_value()) detail::result_misuse("value() of a failure");
    return std::get<0>(data_);
  }
  const T& value() const& {
    if (!has_value()) detail::result_misuse("value() of a failure");
    return std::get<0>(data_);
  }
  T&& value() && {
    if (!has_value()) detail::result_misuse("value() of a failure");
    return std::get<0>(std::move(data_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & {
    if (has_value()) detail::result_misuse("error() of a success");
    return std::get<1>(data_);
  }
  const E& error() const& {
    if (has_value()) detail::result_misuse("error() of a success");
    return std::get<1>(data_);
  }
  E&& error() && {
    if (has_value()) detail::result_misuse("error() of a success");
    return std::get<1>(std::move(data_));
  }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(data_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> data_;
};

// Status<E>: a Result that carries nothing on success.
template <class E>
using Status = Result<Unit, E>;

}  // namespace velmari

// Propagates the failure of `expr` (a Result) out of the enclosing function, which must return a
// Result with a compatible error type; otherwise yields nothing. VELMARI_ASSIGN_OR_RETURN binds
// the success value.
#define VELMARI_TRY(expr)                                            \
  do {                                                               \
    auto velmari_try_result_ = (expr);                               \
    if (!velmari_try_result_) return ::velmari::Err(std::move(velmari_try_result_).error()); \
  } while (0)

#define VELMARI_CONCAT_INNER(a, b) a##b
#define VELMARI_CONCAT(a, b) VELMARI_CONCAT_INNER(a, b)
#define VELMARI_ASSIGN_OR_RETURN(lhs, expr) \
  VELMARI_ASSIGN_OR_RETURN_IMPL(VELMARI_CONCAT(velmari_aor_, __LINE__), lhs, expr)
#define VELMARI_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)              \
  auto tmp = (expr);                                               \
  if (!tmp) return ::velmari::Err(std::move(tmp).error());         \
  lhs = std::move(tmp).value()
