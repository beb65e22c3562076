/*
 * Tests the UTF-8 helpers. decode reads one sequence at an offset, append encodes a code point,
 * first_invalid finds the first ill-formed byte, and length counts characters. Well-formed cases
 * are round-tripped through append. Overlong forms, surrogates, values above the top of the range,
 * and cut-short or broken sequences must all decode to length 0.
 */
#include "support/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavo {
namespace {

TEST(Utf8, DecodesWellFormedSequencesAndRefusesTheRest) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t length;  // 0: not well formed
    char32_t cp;
  };
  const std::vector<Case> cases = {
      {"ascii", "A", 1, U'A'},
      {"two bytes", "\xD0\x96", 2, U'Ж'},
      {"three bytes", "\xE2\x80\x93", 3, U'–'},
      {"four bytes", "\xF0\x9F\x8E\xAF", 4, U'🎯'},
      {"highest", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"lone continuation", "\x80", 0, 0},
      {"overlong two", "\xC0\xAF", 0, 0},
      {"overlong three", "\xE0\x80\xAF", 0, 0},
      {"overlong four", "\xF0\x80\x80\xAF", 0, 0},
      {"surrogate", "\xED\xA0\x80", 0, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"cut short", "\xE2\x80", 0, 0},
      {"bad continuation", "\xE2\x28\xA1", 0, 0},
  };
  for (const Case& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(utf8::decode(c.bytes, 0, cp), c.length) << c.name;
    // cp is compared only when the length is non-zero, since a refused sequence gives no code
    // point to check.
    if (c.length) {
      EXPECT_EQ(cp, c.cp) << c.name;
      std::string back;
      // Encoding the decoded value must give back the exact bytes, which also shows each accepted
      // case was in its shortest form.
      utf8::append(cp, back);
      EXPECT_EQ(back, c.bytes) << c.name;
    }
  }
}

TEST(Utf8, FirstInvalidGivesTheOffsetOfTheBadByte) {
  EXPECT_EQ(utf8::first_invalid(""), std::string_view::npos);
  EXPECT_EQ(utf8::first_invalid("Чо Чхун – 51st"), std::string_view::npos);
  // Offsets are in bytes. Here the bad byte follows two ASCII bytes, and in the next case the
  // two-byte character fills offsets 0 and 1.
  EXPECT_EQ(utf8::first_invalid("ab\xFF" "cd"), 2u);
  EXPECT_EQ(utf8::first_invalid("Ж\xD0"), 2u) << "a sequence cut off at the end";
}

TEST(Utf8, LengthCountsCharactersNotBytes) {
  EXPECT_EQ(utf8::length(""), 0u);
  EXPECT_EQ(utf8::length("abc"), 3u);
  EXPECT_EQ(utf8::length("Бо🎯"), 3u);
  // A string of nothing but continuation bytes counts as zero characters, not two.
  EXPECT_EQ(utf8::length("\x80\x80"), 0u) << "stray continuation bytes start no character";
}

}  // namespace
}  // namespace tavo
