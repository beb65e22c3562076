/*
 * Writes JSON text straight into a string: a string value escaping only the quote, the backslash
 * and bytes below 0x20, with text holding malformed UTF-8 handed to the nlohmann serializer
 * instead, and the members that close a page's answer.
 */
#include "server/store/answer_text.h"

#include <nlohmann/json.hpp>

#include "support/utf8.h"

namespace tavo::server {

using nlohmann::json;

void append_json_string(std::string& out, std::string_view text) {
  if (utf8::first_invalid(text) != std::string_view::npos) {
    // Malformed bytes are rare; the library's serializer replaces them by its own rules.
    out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
    return;
  }
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the bytes not yet written, that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Bytes of 0x80 and above pass as they are, since the text is valid UTF-8 by this point.
    if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\') continue;
    // Runs needing no escape are appended whole; for the text a"b, a is appended, then \", then b
    // after the loop.
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[(c >> 4) & 0xf];
        out += kHex[c & 0xf];
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

void append_page_tail(std::string& out, std::int64_t total, std::int64_t page, std::int64_t pages) {
  out += "],\"page\":" + std::to_string(page) + ",\"pages\":" + std::to_string(pages) +
         ",\"total\":" + std::to_string(total) + "}";
}

}  // namespace tavo::server
