/*
 * Tests decode_sgf_bytes, which turns an SGF file's bytes into UTF-8 text labelled CA[UTF-8],
 * together with label_sgf_as_utf8 and the imports that use them. Each parameterised case builds a
 * UTF-8 record, re-encodes it with iconv into a legacy charset or UTF-16 behind a byte-order mark,
 * and expects the decoded text to be the same record with its label set to UTF-8, with the same
 * names and the same move hash. Plain tests cover UTF-8 passing through, refused bytes with their
 * exact messages, where the label goes, and file and archive imports that store UTF-8 and still
 * find duplicates across encodings.
 */
#include <gtest/gtest.h>

#include <iconv.h>

#include <optional>
#include <string>

#include "games_db/games_db.h"
#include "games_db/sgf_encoding.h"
#include "support/zip_reader.h"
#include "test_support/temp_dir.h"

namespace tavo {
namespace {

// UTF-8 text re-encoded by glibc, so no sample file of a foreign encoding is needed.
std::string encoded(const std::string& utf8_text, const char* charset) {
  // iconv_open signals an unknown charset with (iconv_t)-1, so a charset the C library lacks fails
  // the test by exception.
  iconv_t cd = iconv_open(charset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("no charset ") + charset);
  // Four output bytes per input byte covers every target here, UTF-16 included; the single iconv
  // call relies on this room.
  std::string out(utf8_text.size() * 4 + 8, '\0');
  // iconv takes char** input, though it only reads through it.
  char* in = const_cast<char*>(utf8_text.data());
  std::size_t in_left = utf8_text.size();
  char* dst = out.data();
  std::size_t out_left = out.size();
  const std::size_t r = iconv(cd, &in, &in_left, &dst, &out_left);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) throw std::runtime_error(std::string("cannot encode in ") + charset);
  // out_left is the room left unused, so this keeps just the converted bytes.
  out.resize(out.size() - out_left);
  return out;
}

struct Names {
  std::string black, white, event;
};

const Names kChinese{"柯洁", "古力", "第十届春兰杯世界职业围棋锦标赛决赛"};
const Names kJapanese{"井山裕太", "張栩", "第七十期本因坊戦挑戦手合七番勝負"};
const Names kKorean{"이세돌", "박정환", "제십회 삼성화재배 세계바둑오픈 결승"};
const Names kTraditional{"周俊勳", "林海峰", "第十屆世界職業圍棋錦標賽決賽"};
const Names kLatin1{"José Müller", "François Gérard", "Championnat d'Europe à Paris"};

// Editors write CA[] after the names; `added` is where the label goes when there is none.
std::string record(const Names& n, const std::string& ca, const std::string& added = "") {
  return "(;GM[1]" + added + "FF[4]PB[" + n.black + "]PW[" + n.white + "]EV[" + n.event + "]" + ca +
         "SZ[19];B[pd];W[dd])";
}

struct EncodingCase {
  const char* name;
  const Names* names;
  const char* charset;               // what the bytes are written in
  std::optional<std::string> label;  // the record's CA value, if any
  std::string prefix = "";           // a byte-order mark
};

class SgfEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(SgfEncodingTest, NamesComeOutAsTheUtf8SourceAndTheMovesAsBefore) {
  const EncodingCase& c = GetParam();
  const std::string source = record(*c.names, c.label ? "CA[" + *c.label + "]" : "");
  const std::string decoded = decode_sgf_bytes(c.prefix + encoded(source, c.charset));

  // The decoder puts CA[UTF-8] in place of an existing label, or, when there is none, right after
  // GM[1], which is where record's added argument puts it.
  const std::string expected = c.label ? record(*c.names, "CA[UTF-8]") : record(*c.names, "", "CA[UTF-8]");
  EXPECT_EQ(decoded, expected);
  const Row meta = GamesDatabase::extract_sgf_metadata(decoded);
  EXPECT_EQ(meta.get_text("Black_Player"), c.names->black);
  EXPECT_EQ(meta.get_text("White_Player"), c.names->white);
  EXPECT_EQ(meta.get_text("Event"), c.names->event);
  // The main line and its hash come out the same for every encoding, so duplicates are still found
  // whatever a file was written in.
  EXPECT_EQ(GamesDatabase::extract_main_line(decoded), ";B[pd];W[dd]");
  EXPECT_EQ(GamesDatabase::generate_move_hash(GamesDatabase::extract_main_line(decoded)), "3b7378a555c73d43");
}

// Each case is named by its name field, so a failure shows which encoding went wrong.
INSTANTIATE_TEST_SUITE_P(
    Records, SgfEncodingTest,
    ::testing::Values(EncodingCase{"gbk_labelled_gb2312", &kChinese, "GBK", "gb2312"},
                      EncodingCase{"gb18030_labelled", &kChinese, "GB18030", "GB18030"},
                      EncodingCase{"gbk_detected", &kChinese, "GBK", std::nullopt},
                      EncodingCase{"shift_jis_labelled", &kJapanese, "SHIFT_JIS", "SHIFT_JIS"},
                      EncodingCase{"cp932_labelled_sjis", &kJapanese, "CP932", "SJIS"},
                      EncodingCase{"shift_jis_detected", &kJapanese, "SHIFT_JIS", std::nullopt},
                      EncodingCase{"euc_kr_labelled", &kKorean, "EUC-KR", "EUC-KR"},
                      EncodingCase{"cp949_labelled", &kKorean, "CP949", "cp949"},
                      EncodingCase{"euc_kr_detected", &kKorean, "EUC-KR", std::nullopt},
                      EncodingCase{"big5_labelled", &kTraditional, "BIG5", "Big5"},
                      EncodingCase{"big5_detected", &kTraditional, "BIG5", std::nullopt},
                      EncodingCase{"latin1_labelled", &kLatin1, "ISO-8859-1", "ISO-8859-1"},
                      EncodingCase{"latin1_detected", &kLatin1, "ISO-8859-1", std::nullopt},
                      // A label that does not read the bytes counts as no label.
                      EncodingCase{"gbk_labelled_utf8", &kChinese, "GBK", "UTF-8"},
                      EncodingCase{"euc_kr_labelled_unknown", &kKorean, "EUC-KR", "no-such-charset"},
                      EncodingCase{"big5_labelled_utf16", &kTraditional, "BIG5", "UTF-16"},
                      // Valid UTF-8 is UTF-8 whatever the label says.
                      EncodingCase{"utf8_labelled_gb2312", &kChinese, "UTF-8", "GB2312"},
                      EncodingCase{"utf8_labelled_shift_jis", &kJapanese, "UTF-8", "Shift_JIS"},
                      EncodingCase{"utf16le_marked", &kKorean, "UTF-16LE", std::nullopt, "\xff\xfe"},
                      EncodingCase{"utf16be_marked", &kJapanese, "UTF-16BE", std::nullopt, "\xfe\xff"},
                      EncodingCase{"utf16le_marked_labelled", &kChinese, "UTF-16LE", "UTF-16", "\xff\xfe"}),
    [](const ::testing::TestParamInfo<EncodingCase>& p) { return std::string(p.param.name); });

TEST(SgfEncodingPlainTest, Utf8RecordsStayAsTheyAreLessTheirMark) {
  const std::string plain = record(kKorean, "");
  const std::string labelled = record(kChinese, "CA[UTF-8]");
  // A lowercase utf8 label is left as written, not rewritten.
  const std::string ascii = "(;GM[1]CA[utf8]PB[Cho Chikun];B[pd])";
  EXPECT_EQ(decode_sgf_bytes(plain), plain);
  EXPECT_EQ(decode_sgf_bytes(labelled), labelled);
  EXPECT_EQ(decode_sgf_bytes(ascii), ascii);
  EXPECT_EQ(decode_sgf_bytes("\xef\xbb\xbf" + plain), plain);
  // Text with no game tree, and empty text, pass through unchanged.
  EXPECT_EQ(decode_sgf_bytes("no record at all"), "no record at all");
  EXPECT_EQ(decode_sgf_bytes(""), "");
  // Plain ASCII reads the same in a legacy charset; only the label changes.
  EXPECT_EQ(decode_sgf_bytes("(;GM[1]CA[GB2312]PB[Cho];B[pd])"), "(;GM[1]CA[UTF-8]PB[Cho];B[pd])");
}

TEST(SgfEncodingPlainTest, BytesNoEncodingReadsAreRefused) {
  // The offset counts bytes up to the first one that is not valid UTF-8: (;GM[1]PB[ is 10 bytes,
  // (;PB[ is 5 and (;GM[1]CA[GBK]PB[ is 17. A CA label does not rescue such bytes, and a record
  // without moves is refused the same way.
  const std::pair<std::string, std::string> cases[] = {
      {"(;GM[1]PB[\x81\x8d\x8f\x90\x9d\xff\xfe\x80];B[pd])",
       "not valid UTF-8: byte 0x81 at offset 10, and no other encoding reads it"},
      {"(;GM[1]PB[\x81\x8d\x8f\x90\x9d\xff\xfe\x80])",
       "not valid UTF-8: byte 0x81 at offset 10, and no other encoding reads it"},
      {"(;PB[\x81\x8d\x8f\x90\x9d\xff\xfe\x80];B[aa])",
       "not valid UTF-8: byte 0x81 at offset 5, and no other encoding reads it"},
      {"(;GM[1]CA[GBK]PB[\x81\x8d\x8f\x90\x9d\xff\xfe\x80];B[pd])",
       "not valid UTF-8: byte 0x81 at offset 17, and no other encoding reads it"},
      {std::string("\xff\xfe(\0;\0\x00\xd8", 8), "not valid UTF-16LE text"},  // cut-off surrogate
      {std::string("\xfe\xff\x00(\x00", 5), "not valid UTF-16BE text"},  // cut short
  };
  for (const auto& [bytes, message] : cases) {
    try {
      decode_sgf_bytes(bytes);
      ADD_FAILURE() << "accepted: " << bytes;
    } catch (const TextDecodeError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(SgfEncodingPlainTest, LabelGoesInTheRootNodeOnlyAndNeverMovesTheMainLine) {
  // The label replaces a CA already in the root node, or else goes right after the root's first
  // property and all its values; a CA in a later node is left alone, and an empty root node gets
  // none.
  const std::pair<std::string, std::string> cases[] = {
      {"(;GM[1]SZ[19];B[pd])", "(;GM[1]CA[UTF-8]SZ[19];B[pd])"},
      {"(;B[pd];W[dd])", "(;B[pd]CA[UTF-8];W[dd])"},                        // a move in the root stays a move
      {"(\n ;AB[dd][pp] C[x\\]y];W[pd])", "(\n ;AB[dd][pp]CA[UTF-8] C[x\\]y];W[pd])"},
      {"(;GM[1]C[a]CA[Big5];B[pd];CA[GBK])", "(;GM[1]C[a]CA[UTF-8];B[pd];CA[GBK])"},
      {"(;GM[1];CA[GBK]B[pd])", "(;GM[1]CA[UTF-8];CA[GBK]B[pd])"},          // a later node's CA is not the root's
      {"(;;B[pd];W[dd])", "(;;B[pd];W[dd])"},                                // a label there would add a move
      {"no tree", "no tree"},
  };
  for (const auto& [text, labelled] : cases) {
    EXPECT_EQ(label_sgf_as_utf8(text), labelled) << text;
    // Adding the label must leave the moves found by extract_main_line unchanged, including when
    // the root itself holds a move.
    EXPECT_EQ(GamesDatabase::extract_main_line(labelled), GamesDatabase::extract_main_line(text)) << text;
  }
}

class SgfEncodingImportTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  GamesDatabase db{dir / "games.db"};
};

TEST_F(SgfEncodingImportTest, FileAndArchiveImportsStoreUtf8AndStillFindDuplicates) {
  const std::string utf8_record = record(kJapanese, "CA[SJIS]");
  test::write_file(dir / "sjis.sgf", encoded(utf8_record, "SHIFT_JIS"));
  // The Shift_JIS bytes are stored as UTF-8, and the SJIS label becomes UTF-8 in place.
  const std::int64_t id = db.import_sgf_file(dir / "sjis.sgf");
  const Row game = *db.get_game(id);
  EXPECT_EQ(game.get_text("SGF"), record(kJapanese, "CA[UTF-8]"));
  EXPECT_EQ(game.get_text("Black_Player"), kJapanese.black);
  EXPECT_EQ(game.get_text("Hash"), "3b7378a555c73d43");

  // The same game in UTF-8, and in other encodings inside an archive, is a duplicate.
  test::write_file(dir / "utf8.sgf", utf8_record);
  // The UTF-8 copy has the same moves, so it is refused.
  EXPECT_THROW(db.import_sgf_file(dir / "utf8.sgf"), DuplicateGameError);
  // Expected outcome: gbk.sgf is a duplicate despite different names, since it plays B[pd] W[dd]
  // like the stored game; again.sgf is the stored game in CP932; cp949.sgf plays B[qd] and is the
  // one import; garbled.sgf is the one error.
  write_zip(dir / "mixed.zip", {{"gbk.sgf", encoded(record(kChinese, "") + "\n", "GBK")},
                                {"cp949.sgf", "(;GM[1]CA[EUC-KR]PB[" + encoded(kKorean.black, "CP949") + "];B[qd])"},
                                {"again.sgf", encoded(utf8_record, "CP932")},
                                {"garbled.sgf", "(;PB[\x81\x8d\x8f\x90\x9d\xff\xfe\x80];B[aa])"}});
  const ImportStats stats = db.import_zip_file(dir / "mixed.zip");
  EXPECT_EQ(stats.imported, 1);
  EXPECT_EQ(stats.duplicates, 2);
  ASSERT_EQ(stats.errors.size(), 1u);
  EXPECT_EQ(stats.errors[0].name, "garbled.sgf");
  // The game from the archive is found by the hash of its moves, and its name reads back as UTF-8
  // under a CA[UTF-8] label.
  const auto korean = db.find_duplicate_by_hash(GamesDatabase::generate_move_hash(";B[qd]"));
  ASSERT_TRUE(korean);
  EXPECT_EQ(korean->get_text("SGF"), "(;GM[1]CA[UTF-8]PB[" + kKorean.black + "];B[qd])");
}

}  // namespace
}  // namespace tavo
