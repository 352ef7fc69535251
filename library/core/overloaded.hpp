#pragma once

// One callable made of several lambdas, one per alternative of a variant, so
// that a visit reads as a list of cases instead of a chain of type tests:
//   std::visit(core::Overloaded{[](const A&) { ... }, [](const B&) { ... }}, value);
namespace kyven::core {

template <class... Cases>
struct Overloaded : Cases... {
  using Cases::operator()...;
};

}  // namespace kyven::core
