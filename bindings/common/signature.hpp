#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kyven::bindings::common::arguments {

// One positional-or-keyword parameter. default_text is the default as Python
// source ("1", "None", "\"off\""), or null for a required parameter.
struct Parameter {
  const char* name;
  const char* default_text = nullptr;
};

// The parameter list of one module function and its documentation string,
// which begins with the text signature so that introspection shows every
// parameter with its default. Required parameters come first.
class Signature {
 public:
  Signature(const char* function, std::vector<Parameter> parameters, std::string_view body = {})
      : function_(function), parameters_(std::move(parameters)) {
    while (required_ < parameters_.size() && parameters_[required_].default_text == nullptr) {
      ++required_;
    }
    doc_ = function_;
    doc_ += '(';
    for (std::size_t k = 0; k < parameters_.size(); ++k) {
      if (k != 0) {
        doc_ += ", ";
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

  Signature(const Signature&) = delete;
  Signature& operator=(const Signature&) = delete;

  const char* function() const { return function_; }
  std::span<const Parameter> parameters() const { return parameters_; }
  std::size_t required() const { return required_; }
  const char* doc() const { return doc_.c_str(); }

 private:
  const char* function_;
  std::vector<Parameter> parameters_;
  std::size_t required_ = 0;
  std::string doc_;
};

}  // namespace kyven::bindings::common::arguments
