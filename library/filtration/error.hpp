#pragma once

#include <expected>
#include <string_view>
#include <utility>

#include "core/model.hpp"

namespace kyven::filtration {

struct FiltrationTag {
  static constexpr std::string_view prefix = "filtered complex: ";
};

// Every failure of a filtered complex: one message, shown behind
// "filtered complex: " where it leaves the family.
using FiltrationError = core::model::FamilyError<FiltrationTag>;

template <class T>
using FiltrationResult = std::expected<T, FiltrationError>;

template <class... Args>
std::unexpected<FiltrationError> filtration_failure(fmt::format_string<Args...> format,
                                                   Args&&... args) {
  return core::model::family_failure<FiltrationTag>(format, std::forward<Args>(args)...);
}

}  // namespace kyven::filtration
