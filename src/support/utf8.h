#pragma once
// Reading and writing UTF-8 by code points. Well formed means what the standard allows:
// no overlong forms, no surrogates, nothing above U+10FFFF, no sequence cut short.
#include <cstddef>
#include <string>
#include <string_view>

namespace tavo::utf8 {

// Length of the well-formed sequence starting at s[pos] (1 for ASCII), or 0 when the bytes
// there are not one. Its code point goes to `out` when one is found.
std::size_t decode(std::string_view s, std::size_t pos, char32_t& out);

// Offset of the first byte that does not start a well-formed sequence, or npos.
std::size_t first_invalid(std::string_view s);

// Number of characters: in a malformed text every byte that is not a continuation byte counts.
std::size_t length(std::string_view s);

// Appends the encoding of a code point (which the caller keeps within U+10FFFF).
void append(char32_t cp, std::string& out);

}  // namespace tavo::utf8
