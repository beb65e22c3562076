/*
 * Tests the plain-text functions GamesDatabase applies to SGF records: extract_main_line,
 * count_moves_in_sgf, generate_move_hash and extract_sgf_metadata. Two parameterised tables pin
 * the scanners' exact behaviour on odd input, one case per rule, each named after what it shows.
 * The move-hash tests fix hashes that serve as stable keys, including the hundred-move limit on
 * what the hash covers, and helpers build synthetic records of any length for them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "games_db/games_db.h"
#include "test_support/temp_dir.h"

namespace tavo {
namespace {

// One record, the main-line move string expected from it, its move count, and the 16-hex-digit
// hash expected for that string.
struct MainLineCase {
  const char* name;
  std::string sgf;
  std::string moves;
  int count;
  std::string hash;  // SHA-256 prefix of the hashed text, worked out by hand from the moves
};

class MainLineTest : public ::testing::TestWithParam<MainLineCase> {};

// The hash is taken from the extracted string, so cases with equal move strings share one expected
// hash, as the several ";B[pd];W[dd]" rows show.
TEST_P(MainLineTest, MoveStringCountAndHash) {
  const MainLineCase& c = GetParam();
  const std::string moves = GamesDatabase::extract_main_line(c.sgf);
  EXPECT_EQ(moves, c.moves);
  EXPECT_EQ(GamesDatabase::count_moves_in_sgf(c.sgf), c.count);
  EXPECT_EQ(GamesDatabase::generate_move_hash(moves), c.hash);
}

// Each name states the rule its case pins. The line stops at the first variation; a node counts
// only when an upper-case colour letter comes straight after its semicolon; a ']' ends a value
// even after a backslash; a ')' in a comment ends the scan unless it is balanced. Only space, tab,
// CR and LF are skipped before a node, not a vertical tab. semicolon_inside_point counts 3 moves
// for a 2-node string, so the count splits at each ';'.
INSTANTIATE_TEST_SUITE_P(
    Records, MainLineTest,
    ::testing::Values(
        MainLineCase{"plain", "(;GM[1]FF[4]SZ[19];B[pd];W[dd];B[pq])", ";B[pd];W[dd];B[pq]", 3, "44ed0968b0e9686d"},
        MainLineCase{"variations_end_the_line", "(;GM[1];B[pd](;W[dd];B[pq])(;W[dp]))", ";B[pd]", 1,
                     "2e00645df901ee6c"},
        MainLineCase{"passes_kept", "(;B[pd];W[];B[tt])", ";B[pd];W[];B[tt]", 3, "6963f677c73d87b8"},
        MainLineCase{"blank_after_semicolon", "(;B[aa]; B[pd];W[dd])", ";B[aa];W[dd]", 2, "542e809fd6d5a282"},
        MainLineCase{"move_must_come_first", "(;BL[30]B[qq];B[pd]BL[29];W[dd])", ";B[pd];W[dd]", 2,
                     "3b7378a555c73d43"},
        MainLineCase{"lower_case_colour", "(;b[pd];W[DD])", ";W[DD]", 1, "0af105898b2ae137"},
        MainLineCase{"escape_not_handled", "(;B[p\\]d];W[dd])", ";B[p\\];W[dd]", 2, "d52ec10bc1d0cb48"},
        MainLineCase{"paren_in_comment_ends_scan", "(;B[pd]C[nice :)];W[dd])", ";B[pd]", 1, "2e00645df901ee6c"},
        MainLineCase{"balanced_parens_in_comment", "(;B[pd]C[see (a)];W[dd])", ";B[pd];W[dd]", 2,
                     "3b7378a555c73d43"},
        MainLineCase{"move_text_in_comment", "(;B[pd]C[try ;W[aa]];W[dd])", ";B[pd];W[aa];W[dd]", 3,
                     "8c151d47a574fbbb"},
        MainLineCase{"setup_stones_ignored", "(;AB[dd][pp]AW[dp];W[pd];B[qf])", ";W[pd];B[qf]", 2, "d561fbebcddb960b"},
        MainLineCase{"newlines_between_nodes", "(;GM[1]\n;B[pd]\n;W[dd]\n)", ";B[pd];W[dd]", 2, "3b7378a555c73d43"},
        MainLineCase{"blank_between_paren_and_semicolon", "( ;B[pd];W[dd])", ";B[pd];W[dd]", 2, "3b7378a555c73d43"},
        MainLineCase{"pretty_printed", "(\n  ;GM[1]SZ[19]\n  ;B[pd]\n  ;W[dd]\n)", ";B[pd];W[dd]", 2,
                     "3b7378a555c73d43"},
        MainLineCase{"tab_and_crlf_before_root", "(\t\r\n;B[pd];W[dd])", ";B[pd];W[dd]", 2, "3b7378a555c73d43"},
        MainLineCase{"pretty_printed_blank_after_semicolon", "(\n;GM[1]\n; B[pd]\n;W[dd])", ";W[dd]", 1,
                     "91645dafa3d10b1b"},
        MainLineCase{"other_space_not_skipped", "(\v;B[pd];W[dd])", "", 0, ""},
        MainLineCase{"paren_without_root_passed", "x ( y ( \n) (;B[pd])", ";B[pd]", 1, "2e00645df901ee6c"},
        MainLineCase{"double_semicolon", "(;;B[pd];W[dd])", ";W[dd]", 1, "91645dafa3d10b1b"},
        MainLineCase{"colour_without_bracket", "(;B;W[dd];B[pq])", ";B[pq]", 1, "96a8787cf62aa882"},
        MainLineCase{"semicolon_before_paren", "(;B[pd];)W[dd];B[pq])", ";B[pd];B[pq]", 2, "eeaf112965d89732"},
        MainLineCase{"unclosed_value", "(;B[pd];W[dd", ";B[pd]", 1, "2e00645df901ee6c"},
        MainLineCase{"unclosed_variation", "(;B[pd](;W[dd];B[pq]", ";B[pd]", 1, "2e00645df901ee6c"},
        MainLineCase{"first_game_of_collection", "junk (;B[pd]) (;B[aa];W[dd])", ";B[pd]", 1, "2e00645df901ee6c"},
        MainLineCase{"semicolon_inside_point", "(;B[p;d];W[dd])", ";B[p;d];W[dd]", 3, "612e9cbe520d3b6b"},
        MainLineCase{"utf8", "(;PB[\xe6\x9d\x8e];B[\xc3\xa9];W[ee])", ";B[\xc3\xa9];W[ee]", 2, "4c52bb8f7f7ecdd6"},
        MainLineCase{"root_followed_by_variations", "(;GM[1](;B[pd];W[dd])(;B[dd]))", "", 0, ""},
        MainLineCase{"nine_by_nine", "(;GM[1]SZ[9];B[ee];W[cc])", ";B[ee];W[cc]", 2, "d4b2ad5c87596760"},
        MainLineCase{"not_a_record", "not a record", "", 0, ""},
        MainLineCase{"empty_text", "", "", 0, ""}),
    [](const ::testing::TestParamInfo<MainLineCase>& p) { return std::string(p.param.name); });

TEST(MoveHashTest, SplitsLiterallyAtSemicolons) {
  // The piece before the first ";" is dropped even when it holds text.
  EXPECT_EQ(GamesDatabase::generate_move_hash("B[pd]"), "e3b0c44298fc1c14");
  EXPECT_EQ(GamesDatabase::generate_move_hash(";B[pd]"), "2e00645df901ee6c");
}

// Move i: B on odd, W on even numbers, at a point spelled from i.
std::string numbered_move(int i) {
  // Example: i = 20 gives "W[" then 'a' + 1 twice, so W[bb]; i = 1 gives B[ba]. Points repeat only
  // every 361 moves, so the 150 moves below are all distinct.
  std::string m = (i % 2 == 1) ? "B[" : "W[";
  m += static_cast<char>('a' + i % 19);
  m += static_cast<char>('a' + (i / 19) % 19);
  return m + "]";
}

// Builds a root node, then moves 1 to moves; when replaced names move i, its text replaces
// numbered_move(i). record_of(2) is "(;GM[1]SZ[19];B[ba];W[ca])".
std::string record_of(int moves, std::optional<std::pair<int, std::string>> replaced = std::nullopt) {
  std::string sgf = "(;GM[1]SZ[19]";
  for (int i = 1; i <= moves; ++i)
    sgf += ";" + (replaced && replaced->first == i ? replaced->second : numbered_move(i));
  return sgf + ")";
}

// Hashes the extracted main line, not the raw record.
std::string hash_of(const std::string& sgf) {
  return GamesDatabase::generate_move_hash(GamesDatabase::extract_main_line(sgf));
}

TEST(MoveHashTest, TheCarriedGamesKeepTheirKeys) {
  // The carried games' hashes are their deck keys on every client of an account; worked out
  // outside the program from the files' moves.
  struct Case {
    const char* file;
    int moves;
    const char* hash;
  };
  // TAVO_GAMES_DIR comes from the build; each file is read whole and checked for both its move
  // count and its hash.
  const auto folder = std::filesystem::path(TAVO_GAMES_DIR);
  for (const Case& c : {Case{"honinbo-51-game-5.sgf", 268, "5f03b6aad5ac9528"},
                        Case{"meijin-21-game-2.sgf", 101, "436d8f7056074ef5"}}) {
    SCOPED_TRACE(c.file);
    const std::string sgf = test::read_file(folder / c.file);
    EXPECT_EQ(GamesDatabase::count_moves_in_sgf(sgf), c.moves);
    EXPECT_EQ(hash_of(sgf), c.hash);
  }
}

// The count covers all 150 moves while the hash stops after move 100: 100, 101 and 150 moves
// agree, changing move 101 keeps the hash, and changing move 100 alters it.
TEST(MoveHashTest, CoversExactlyTheFirstHundredMoves) {
  EXPECT_EQ(GamesDatabase::count_moves_in_sgf(record_of(150)), 150);
  EXPECT_EQ(hash_of(record_of(99)), "839a3f1af4c4c272");
  EXPECT_EQ(hash_of(record_of(100)), "8c62d43f7e5f5526");
  EXPECT_EQ(hash_of(record_of(101)), "8c62d43f7e5f5526");
  EXPECT_EQ(hash_of(record_of(150)), "8c62d43f7e5f5526");
  EXPECT_EQ(hash_of(record_of(150, {{101, "B[ss]"}})), "8c62d43f7e5f5526");
  EXPECT_NE(hash_of(record_of(150, {{100, "W[ss]"}})), "8c62d43f7e5f5526");
}

struct MetadataCase {
  const char* name;
  std::string sgf;
  std::string column;
  // An empty optional means the column must be absent, while a null Value means the column is
  // present but its value did not parse.
  std::optional<Value> expected;  // nothing: no entry at all
};

class MetadataTest : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(MetadataTest, ReadsColumn) {
  const MetadataCase& c = GetParam();
  const Row meta = GamesDatabase::extract_sgf_metadata(c.sgf);
  if (!c.expected) {
    EXPECT_FALSE(meta.has(c.column));
    return;
  }
  ASSERT_TRUE(meta.has(c.column));
  EXPECT_EQ(meta.value(c.column), *c.expected);
}

// Komi takes a decimal with a point and refuses a comma, and Handicap takes whole numbers only; an
// empty or unparsable number still creates the column with a null Value, while an empty text
// property gives an empty string. Board_Size takes the first SZ value that is a whole number, else
// 19, so 19:13 yields 19 and a later SZ[9] inside a comment wins. The search is plain text: a
// match inside another value or at the end of a longer identifier counts, and the first match
// wins.
INSTANTIATE_TEST_SUITE_P(
    Properties, MetadataTest,
    ::testing::Values(
        MetadataCase{"komi", "(;KM[6.5])", "Komi", Value(6.5)},
        MetadataCase{"komi_whole", "(;KM[7])", "Komi", Value(7.0)},
        MetadataCase{"komi_negative", "(;KM[-0.5])", "Komi", Value(-0.5)},
        MetadataCase{"komi_empty", "(;KM[])", "Komi", Value()},
        MetadataCase{"komi_comma", "(;KM[6,5])", "Komi", Value()},
        MetadataCase{"handicap", "(;HA[2])", "Handicap", Value(std::int64_t{2})},
        MetadataCase{"handicap_decimal", "(;HA[2.0])", "Handicap", Value()},
        MetadataCase{"handicap_empty", "(;HA[])", "Handicap", Value()},
        MetadataCase{"size", "(;SZ[13])", "Board_Size", Value(std::int64_t{13})},
        MetadataCase{"size_missing", "(;GM[1])", "Board_Size", Value(std::int64_t{19})},
        MetadataCase{"size_rectangular", "(;SZ[19:13])", "Board_Size", Value(std::int64_t{19})},
        MetadataCase{"size_first_numeric", "(;SZ[19:13]C[SZ[9]])", "Board_Size", Value(std::int64_t{9})},
        MetadataCase{"trimmed", "(;PB[ Cho Chikun\n])", "Black_Player", Value(std::string("Cho Chikun"))},
        MetadataCase{"unicode_spaces_trimmed", "(;PW[\xe3\x80\x80\xc2\xa0Lee Changho\xe3\x80\x80])", "White_Player",
                     Value(std::string("Lee Changho"))},
        MetadataCase{"empty_text", "(;PW[])", "White_Player", Value(std::string())},
        MetadataCase{"escape_kept_and_ends_value", "(;GN[a\\]b])", "Game_Name", Value(std::string("a\\"))},
        MetadataCase{"found_inside_other_value", "(;C[was PB[Fake]]PB[Real])", "Black_Player",
                     Value(std::string("Fake"))},
        MetadataCase{"tail_of_longer_identifier", "(;XRE[odd]RE[B+R])", "Result", Value(std::string("odd"))},
        MetadataCase{"lower_case_not_read", "(;pb[x])", "Black_Player", std::nullopt},
        MetadataCase{"missing", "(;PB[x])", "White_Player", std::nullopt},
        MetadataCase{"unclosed", "(;PB[x", "Black_Player", std::nullopt},
        MetadataCase{"source", "(;SO[Go Seigen archive])", "Source", Value(std::string("Go Seigen archive"))},
        MetadataCase{"user", "(;US[tavo])", "User", Value(std::string("tavo"))}),
    [](const ::testing::TestParamInfo<MetadataCase>& p) { return std::string(p.param.name); });

// Each mapped property meets its column here; comparing the whole map also shows that GM and the
// move node add no column.
TEST(MetadataMapTest, ReadsEveryMappedProperty) {
  const Row meta = GamesDatabase::extract_sgf_metadata(
      "(;GM[1]PB[b]BR[9p]PW[w]WR[8p]RE[W+R]DT[1996-05-01]EV[Honinbo]RO[5]PC[Tokyo]KM[5.5]HA[0]TM[8h]"
      "RU[Japanese]AN[a]CP[c]SO[s]US[u]GN[g]GC[gc];B[pd])");
  const std::map<std::string, Value> expected = {
      {"Board_Size", std::int64_t{19}}, {"Black_Player", "b"}, {"Black_Rank", "9p"}, {"White_Player", "w"},
      {"White_Rank", "8p"}, {"Result", "W+R"}, {"Game_Date", "1996-05-01"}, {"Event", "Honinbo"},
      {"Round", "5"}, {"Place", "Tokyo"}, {"Komi", 5.5}, {"Handicap", std::int64_t{0}}, {"Time_Limit", "8h"},
      {"Rules", "Japanese"}, {"Annotator", "a"}, {"Copyright", "c"}, {"Source", "s"}, {"User", "u"},
      {"Game_Name", "g"}, {"Game_Comment", "gc"}};
  EXPECT_EQ(meta.values(), expected);
}

}  // namespace
}  // namespace tavo
