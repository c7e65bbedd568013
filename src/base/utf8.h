// UTF-8 helpers shared by the JSON writer, the logger and the output pump.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the rune at s[0]. Returns its code point and length; an invalid or
// truncated sequence gives U+FFFD with length 1 (0 only for an empty input).
struct DecodedRune {
  char32_t rune;
  size_t size;
};
DecodedRune DecodeRune(std::string_view s);

// True when s is a complete, valid sequence (could end a text without losing bytes).
bool FullRune(std::string_view s);
bool ValidUTF8(std::string_view s);

void AppendRune(std::string& out, char32_t r);

// s with every invalid byte replaced by U+FFFD.
std::string ToValidUTF8(std::string_view s);

// Unicode white space, as pasted text may carry it (no-break spaces above all).
bool IsSpaceRune(char32_t r);
// s without white space at either end.
std::string_view TrimSpace(std::string_view s);

}  // namespace zelk::base
