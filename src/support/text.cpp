/*
 * Trims ASCII blanks from both ends; an empty text or one made only of blanks gives an empty
 * string.
 */
#include "support/text.h"

namespace tavo {

std::string strip_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
}

}  // namespace tavo
