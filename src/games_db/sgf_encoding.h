#pragma once
// Records arrive in the encodings their editors wrote: UTF-8 (with or without a byte-order
// mark), UTF-16 with its mark, or a legacy charset such as GBK, Shift_JIS, EUC-KR or Big5,
// named by CA[] or not at all. Everything past this point works on UTF-8 only.
#include <string>
#include <string_view>

namespace tavo {

// The record as UTF-8 text. A UTF-8 record comes back as it was, less its byte-order mark.
// Any other record is decoded whole (from CA[] when that charset reads it, else from what
// detection finds) and its root node then says CA[UTF-8], so the text and its label agree.
// The main line is never changed by the rewrite. Throws TextDecodeError when no encoding
// reads the bytes.
std::string decode_sgf_bytes(std::string bytes);

// The charset the record's own CA[] names (blanks trimmed), or "" when it names none.
std::string declared_sgf_charset(std::string_view bytes);

// Sets CA[UTF-8] in the root node of a UTF-8 record: replaces the value of a CA there, or
// adds the property after the root's first property. The text is left as it was when it has
// no root node or when the change would alter its main line.
std::string label_sgf_as_utf8(std::string text);

}  // namespace tavo
