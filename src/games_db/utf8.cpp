/*
 * Rejects text that is not valid UTF-8 by throwing TextDecodeError naming the first bad byte in
 * hex and its offset.
 */
#include <cstdio>

#include "games_db/games_db.h"
#include "support/utf8.h"

namespace tavo {

void check_utf8(std::string_view bytes) {
  const std::size_t i = utf8::first_invalid(bytes);
  if (i == std::string_view::npos) return;
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(bytes[i]));
  throw TextDecodeError("not valid UTF-8: byte " + std::string(hex) + " at offset " + std::to_string(i));
}

}  // namespace tavo
