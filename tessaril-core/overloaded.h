#pragma once
// Builds one visitor out of several lambdas, for std::visit over the error variants.

namespace tessaril {

template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

} // namespace tessaril
