#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kyven::bindings::common::arguments {

// One parameter. default_text is the default as Python source ("1", "None",
// "\"off\""), or null for a required parameter. A keyword-only parameter is
// never filled from a positional argument.
struct Parameter {
  const char* name;
  const char* default_text = nullptr;
  bool keyword_only = false;
};

// The receiver of a method: its text signature begins with "$self", which
// introspection hides, and the receiver is not among the parameters.
struct WithSelf {};
inline constexpr WithSelf with_self{};

// The parameter list of one module function or method and its documentation
// string, which begins with the text signature so that introspection shows
// every parameter with its default, keyword-only ones after a "*". Required
// positional parameters come first, keyword-only ones last.
class Signature {
 public:
  Signature(const char* function, std::vector<Parameter> parameters, std::string_view body = {})
      : function_(function), parameters_(std::move(parameters)) {
    describe(false, body);
  }
  Signature(WithSelf, const char* method, std::vector<Parameter> parameters,
            std::string_view body = {})
      : function_(method), parameters_(std::move(parameters)) {
    describe(true, body);
  }

  Signature(const Signature&) = delete;
  Signature& operator=(const Signature&) = delete;

  const char* function() const { return function_; }
  std::span<const Parameter> parameters() const { return parameters_; }
  // The parameters a positional argument may fill: those before the first
  // keyword-only one.
  std::size_t positional() const { return positional_; }
  // The leading positional parameters without a default.
  std::size_t required() const { return required_; }
  const char* doc() const { return doc_.c_str(); }

 private:
  void describe(bool receiver, std::string_view body) {
    while (positional_ < parameters_.size() && !parameters_[positional_].keyword_only) {
      ++positional_;
    }
    while (required_ < positional_ && parameters_[required_].default_text == nullptr) {
      ++required_;
    }
    doc_ = function_;
    doc_ += '(';
    bool first = true;
    const auto separate = [&] {
      if (!first) {
        doc_ += ", ";
      }
      first = false;
    };
    if (receiver) {
      separate();
      doc_ += "$self";
    }
    for (std::size_t k = 0; k < parameters_.size(); ++k) {
      separate();
      if (k == positional_) {
        doc_ += "*, ";
      }
      doc_ += parameters_[k].name;
      if (parameters_[k].default_text != nullptr) {
        doc_ += '=';
        doc_ += parameters_[k].default_text;
      }
    }
    doc_ += ")\n--\n\n";
    doc_ += body;
  }

  const char* function_;
  std::vector<Parameter> parameters_;
  std::size_t positional_ = 0;
  std::size_t required_ = 0;
  std::string doc_;
};

}  // namespace kyven::bindings::common::arguments
