#include "server/user_names.h"

#include "server/store/text_fold.h"

#include <algorithm>
#include <memory>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

namespace tavo::server {
namespace {

icu::UnicodeString from_utf8(const std::string& text) { return icu::UnicodeString::fromUTF8(text); }

bool valid_utf8(const std::string& text) {
  icu::UnicodeString u = from_utf8(text);
  std::string back;
  u.toUTF8String(back);
  return back == text;
}

}  // namespace

std::size_t code_points(const std::string& s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::optional<std::string> nfc(const std::string& text) {
  if (!valid_utf8(text)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString out = n->normalize(from_utf8(text), status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

std::string name_problem(const std::string& name) {
  const std::size_t chars = code_points(name);
  if (chars < 3) return "Username must be at least 3 characters";
  if (chars > kMaxUsernameChars) return "Username must be at most 64 characters";
  const icu::UnicodeString u = from_utf8(name);
  bool only_blanks = true;
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    i += U16_LENGTH(c);
    const int8_t type = u_charType(c);
    const bool blank = u_isUWhiteSpace(c);
    if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_UNASSIGNED || type == U_SURROGATE ||
        type == U_PRIVATE_USE_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
        u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || (blank && c != ' ')) {
      return "Username contains characters that are not allowed";
    }
    if (!blank) only_blanks = false;
  }
  if (only_blanks || u.char32At(0) == ' ' || u.char32At(u.length() - 1) == ' ') {
    return "Username contains characters that are not allowed";
  }
  return "";
}

std::string name_skeleton(const std::string& name) {
  // Skeleton first: confusables are defined on the text as written ("I" looks like "l", "0" like
  // "O"), and folding first would turn "I" into "i" and "Β" into "β", which match nothing.
  // Folding then makes the skeletons of "ΜΑΧ" ("MAX") and "max" meet; a second skeleton catches
  // letters whose folded form has a look-alike of its own.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<USpoofChecker, decltype(&uspoof_close)> checker(uspoof_open(&status), uspoof_close);
  auto skeleton_of = [&](const icu::UnicodeString& text) {
    icu::UnicodeString out;
    if (U_SUCCESS(status)) uspoof_getSkeletonUnicodeString(checker.get(), 0, text, out, &status);
    return U_SUCCESS(status) ? out : text;
  };
  icu::UnicodeString key = skeleton_of(from_utf8(name));
  key.foldCase();
  key = skeleton_of(key);
  key.foldCase();
  // Runs of blanks read as one.
  icu::UnicodeString collapsed;
  bool blank_before = false;
  for (int32_t i = 0; i < key.length();) {
    const UChar32 c = key.char32At(i);
    i += U16_LENGTH(c);
    const bool blank = u_isUWhiteSpace(c);
    if (blank && blank_before) continue;
    collapsed.append(blank ? UChar32(' ') : c);
    blank_before = blank;
  }
  std::string out;
  collapsed.toUTF8String(out);
  return out;
}

std::string name_key(const std::string& name) { return fold_for_search(name); }

}  // namespace tavo::server
