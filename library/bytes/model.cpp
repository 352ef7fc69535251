/*
 * Turns a digest into hexadecimal text and back, two digits per byte with the high half first, so
 * that parsing what the writer gives returns the same digest.
 */
#include "bytes/model.hpp"

namespace kyven::bytes {

namespace {

constexpr std::string_view digits = "0123456789abcdef";

std::optional<std::uint8_t> digit_value(char c, HexCase letters) {
  if (c >= '0' && c <= '9') {
    return static_cast<std::uint8_t>(c - '0');
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<std::uint8_t>(c - 'a' + 10);
  }
  if (letters == HexCase::Either && c >= 'A' && c <= 'F') {
    return static_cast<std::uint8_t>(c - 'A' + 10);
  }
  return std::nullopt;
}

}  // namespace

std::string to_hex(const Digest& digest) {
  std::string text;
  text.reserve(2 * digest.bytes.size());
  for (std::uint8_t byte : digest.bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0f]);
  }
  return text;
}

std::optional<Digest> parse_hex(std::string_view text, HexCase letters) {
  Digest digest;
  // Checked before the loop, which reads up to text[2 * i + 1] and relies on this length to stay
  // inside the text.
  if (text.size() != 2 * digest.bytes.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < digest.bytes.size(); ++i) {
    auto high = digit_value(text[2 * i], letters);
    auto low = digit_value(text[2 * i + 1], letters);
    if (!high || !low) {
      return std::nullopt;
    }
    // The digits "3f" give 3 << 4 | 15, which is 63.
    digest.bytes[i] = static_cast<std::uint8_t>(*high << 4 | *low);
  }
  return digest;
}

}  // namespace kyven::bytes
