#include "games_db/sgf_encoding.h"

#include <iconv.h>
#include <uchardet.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "games_db/games_db.h"
#include "support/utf8.h"

namespace tavo {
namespace {

constexpr std::string_view kUtf8Mark = "\xef\xbb\xbf";
constexpr std::string_view kUtf16LeMark = "\xff\xfe";
constexpr std::string_view kUtf16BeMark = "\xfe\xff";

std::string canonical(std::string_view name) {
  std::string out;
  for (char c : name)
    if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool names_utf8(std::string_view charset) { return canonical(charset) == "UTF8"; }

// Labels name the narrow charset an editor meant, but the files hold the wider one it grew
// into (and glibc's plain SHIFT_JIS reads a backslash as a yen sign, which breaks escapes).
std::string iconv_name(std::string_view charset) {
  static const std::pair<const char*, const char*> kWider[] = {
      {"GB2312", "GB18030"},    {"GBK", "GB18030"},         {"CP936", "GB18030"},   {"EUCCN", "GB18030"},
      {"XGBK", "GB18030"},      {"SHIFTJIS", "CP932"},      {"SJIS", "CP932"},      {"XSJIS", "CP932"},
      {"MSKANJI", "CP932"},     {"WINDOWS31J", "CP932"},    {"EUCKR", "CP949"},     {"KSC5601", "CP949"},
      {"KSC56011987", "CP949"}, {"UHC", "CP949"},           {"WINDOWS949", "CP949"}, {"BIG5", "BIG5-HKSCS"},
      {"CP950", "BIG5-HKSCS"},  {"XXBIG5", "BIG5-HKSCS"},   {"ISO88591", "WINDOWS-1252"},
      {"LATIN1", "WINDOWS-1252"}};
  const std::string key = canonical(charset);
  for (const auto& [label, wider] : kWider)
    if (key == label) return wider;
  return std::string(charset);
}

// The whole text converted to UTF-8, or nothing when the charset is unknown or a byte is not
// one of its characters.
std::optional<std::string> convert(std::string_view bytes, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::unique_ptr<void, int (*)(iconv_t)> guard(cd, &iconv_close);
  std::string out;
  out.resize(bytes.size() * 2 + 16);
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  std::size_t done = 0;
  for (;;) {
    char* dst = out.data() + done;
    std::size_t out_left = out.size() - done;
    const std::size_t r = iconv(cd, in_left ? &in : nullptr, &in_left, &dst, &out_left);
    done = out.size() - out_left;
    if (r != static_cast<std::size_t>(-1)) {
      if (in_left == 0) break;
      continue;
    }
    if (errno != E2BIG) return std::nullopt;  // EILSEQ or EINVAL: not text in this charset
    out.resize(out.size() * 2);
  }
  out.resize(done);
  if (utf8::first_invalid(out) != std::string::npos) return std::nullopt;
  return out;
}

std::optional<std::string> convert_as(std::string_view bytes, std::string_view charset) {
  if (charset.empty()) return std::nullopt;
  const std::string wider = iconv_name(charset);
  if (auto text = convert(bytes, wider)) return text;
  if (wider != charset) return convert(bytes, std::string(charset));
  return std::nullopt;
}

std::string detected_charset(std::string_view bytes) {
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(uchardet_new(), &uchardet_delete);
  if (!detector) return "";
  if (uchardet_handle_data(detector.get(), bytes.data(), bytes.size()) != 0) return "";
  uchardet_data_end(detector.get());
  const char* name = uchardet_get_charset(detector.get());
  return name ? name : "";
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

struct RootProperty {
  std::string id;
  std::size_t first_value_begin = 0;  // just past "["
  std::size_t first_value_end = 0;    // at "]"
  std::size_t end = 0;                // just past the last value
};

// The properties of the root node, read with escapes honoured; reading stops at anything
// malformed.
std::vector<RootProperty> root_properties(std::string_view text, std::size_t semicolon) {
  std::vector<RootProperty> props;
  std::size_t i = semicolon + 1;
  for (;;) {
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i >= text.size() || !is_letter(text[i])) break;
    RootProperty p;
    while (i < text.size() && is_letter(text[i])) p.id += text[i++];
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i >= text.size() || text[i] != '[') break;
    bool closed = true;
    for (bool first = true; i < text.size() && text[i] == '['; first = false) {
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != ']') j += text[j] == '\\' ? 2 : 1;
      if (j >= text.size()) {
        closed = false;
        break;
      }
      if (first) {
        p.first_value_begin = i + 1;
        p.first_value_end = j;
      }
      i = j + 1;
      p.end = i;
      while (i < text.size() && is_blank(text[i])) ++i;
    }
    if (!closed) break;
    props.push_back(std::move(p));
  }
  return props;
}

std::string decode_error(std::string_view bytes) {
  const std::size_t i = utf8::first_invalid(bytes);
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02x", i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u);
  return "not valid UTF-8: byte " + std::string(hex) + " at offset " + std::to_string(i) +
         ", and no other encoding reads it";
}

}  // namespace

std::string declared_sgf_charset(std::string_view bytes) {
  // A plain search: the raw bytes of a legacy charset may hold "]" or "\" inside a character,
  // so the properties before CA[] cannot be read reliably yet.
  for (std::size_t pos = bytes.find("CA["); pos != std::string_view::npos; pos = bytes.find("CA[", pos + 1)) {
    if (pos > 0 && bytes[pos - 1] >= 'A' && bytes[pos - 1] <= 'Z') continue;  // tail of a longer identifier
    const std::size_t end = bytes.find(']', pos + 3);
    if (end == std::string_view::npos) return "";
    std::string_view value = bytes.substr(pos + 3, end - pos - 3);
    while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
    return std::string(value);
  }
  return "";
}

std::string label_sgf_as_utf8(std::string text) {
  const std::size_t root = sgf_tree_start(text);
  if (root == std::string::npos) return text;
  const std::vector<RootProperty> props = root_properties(text, root);
  std::string labelled = text;
  const auto ca = std::find_if(props.begin(), props.end(), [](const RootProperty& p) { return p.id == "CA"; });
  if (ca != props.end()) {
    if (std::string_view(text).substr(ca->first_value_begin, ca->first_value_end - ca->first_value_begin) == "UTF-8")
      return text;
    labelled.replace(ca->first_value_begin, ca->first_value_end - ca->first_value_begin, "UTF-8");
  } else {
    labelled.insert(props.empty() ? root + 1 : props.front().end, "CA[UTF-8]");
  }
  // The move string names the game on every device; a label is not worth changing it.
  if (GamesDatabase::extract_main_line(labelled) != GamesDatabase::extract_main_line(text)) return text;
  return labelled;
}

std::string decode_sgf_bytes(std::string bytes) {
  if (starts_with(bytes, kUtf16LeMark) || starts_with(bytes, kUtf16BeMark)) {
    const bool little = starts_with(bytes, kUtf16LeMark);
    auto text = convert(std::string_view(bytes).substr(2), little ? "UTF-16LE" : "UTF-16BE");
    if (!text) throw TextDecodeError(std::string("not valid UTF-16") + (little ? "LE" : "BE") + " text");
    return label_sgf_as_utf8(std::move(*text));
  }
  const bool marked = starts_with(bytes, kUtf8Mark);
  if (marked) bytes.erase(0, kUtf8Mark.size());

  const std::string declared = declared_sgf_charset(bytes);
  if (utf8::first_invalid(bytes) == std::string::npos) {
    // Text that is valid UTF-8 is taken as UTF-8 whatever CA[] says: legacy multi-byte text
    // is practically never valid UTF-8, while converted files often keep their old label.
    if (declared.empty() || names_utf8(declared)) return bytes;
    return label_sgf_as_utf8(std::move(bytes));
  }
  // The charsets records come in keep ASCII where it was and never use "(", ")" or ";" inside
  // a character, so a right reading keeps the move string; one that does not (UTF-16 read
  // without its mark, say) is a wrong guess. A label must also survive its own reading.
  const std::string raw_moves = GamesDatabase::extract_main_line(bytes);
  auto reads = [&](const std::optional<std::string>& text, const std::string& label) {
    return text && GamesDatabase::extract_main_line(*text) == raw_moves &&
           (label.empty() || declared_sgf_charset(*text) == label);
  };
  // A label that does not read the bytes is treated as absent.
  if (!names_utf8(declared)) {
    auto text = convert_as(bytes, declared);
    if (reads(text, declared)) return label_sgf_as_utf8(std::move(*text));
  }
  const std::string detected = detected_charset(bytes);
  if (!detected.empty() && !names_utf8(detected) && canonical(detected) != "ASCII") {
    auto text = convert_as(bytes, detected);
    if (reads(text, "")) return label_sgf_as_utf8(std::move(*text));
  }
  throw TextDecodeError(decode_error(bytes));
}

}  // namespace tavo
