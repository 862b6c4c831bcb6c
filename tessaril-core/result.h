#pragma once
// The project's one way of returning "a value or an error". g++ 12 offers std::expected only under
// -std=c++2b and clang 14 cannot compile it, so this small type stands in its place.
//
//   Result<Program, ProgramError> parse(...);
//   if (!r) return fail(r.error());
//   use(*r);
//
// A failure is built with `fail(e)`, so a Result<std::string, std::string> stays unambiguous.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace tessaril {

template <class E> struct Failure {
    E error;
};

template <class E> Failure<std::decay_t<E>> fail(E&& e) { return {std::forward<E>(e)}; }

template <class T, class E> class [[nodiscard]] Result {
  public:
    Result(const T& v) : v_(std::in_place_index<0>, v) {}
    Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
    template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                !std::is_same_v<std::decay_t<U>, Result>>>
    Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
    template <class G> Result(Failure<G> f) : v_(std::in_place_index<1>, std::move(f.error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return checked_value(); }
    const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
    T&& value() && { return std::move(checked_value()); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(checked_value()); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const& {
        assert(!ok());
        return std::get<1>(v_);
    }
    E&& error() && {
        assert(!ok());
        return std::get<1>(std::move(v_));
    }

    template <class U> T value_or(U&& fallback) const& {
        return ok() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
    }

  private:
    T& checked_value() {
        assert(ok());
        return std::get<0>(v_);
    }
    std::variant<T, E> v_;
};

// Success without a value.
template <class E> class [[nodiscard]] Result<void, E> {
  public:
    Result() = default;
    template <class G> Result(Failure<G> f) : error_(std::move(f.error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const E& error() const& {
        assert(failed_);
        return error_;
    }
    E&& error() && {
        assert(failed_);
        return std::move(error_);
    }

  private:
    E error_{};
    bool failed_ = false;
};

} // namespace tessaril
