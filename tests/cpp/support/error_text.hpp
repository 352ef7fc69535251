#pragma once

// What a call that should fail said, read safely: the error's text, or
// "<succeeded>" when the call did not fail. A test that compares this text
// with the expected refusal fails with a message when an input is wrongly
// accepted, where reading .error() of a success would be undefined.

#include <concepts>
#include <expected>
#include <string>
#include <string_view>

namespace kyven::testing_support {

inline constexpr std::string_view succeeded = "<succeeded>";

// The display text of the error (its message behind the kind's or the
// family's prefix, as "invalid input: ...").
template <class T, class E>
std::string error_display(const std::expected<T, E>& result) {
  if (result.has_value()) return std::string(succeeded);
  return result.error().display();
}

// The error's bare message: message() of the library-wide error, the message
// of a family or reader error, the text of a parse outcome, or the error
// itself when it is a string.
template <class T, class E>
std::string error_message(const std::expected<T, E>& result) {
  if (result.has_value()) return std::string(succeeded);
  const E& error = result.error();
  if constexpr (requires { { error.message() } -> std::convertible_to<std::string>; }) {
    return error.message();
  } else if constexpr (requires { { error.message } -> std::convertible_to<std::string>; }) {
    return error.message;
  } else if constexpr (requires { { error.text } -> std::convertible_to<std::string>; }) {
    return error.text;
  } else {
    return std::string(error);
  }
}

}  // namespace kyven::testing_support
