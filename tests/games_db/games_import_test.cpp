/*
 * Tests GamesDatabase's imports: UTF-8 checking, single SGF files, lists of files and ZIP
 * archives. Each test imports into a fresh database in a temporary folder and reads the outcome
 * back from ImportStats, the progress callback and the stored Source column, which names the file,
 * or the archive and member, a row came from. The cases cover duplicates, members that are too
 * large, garbled, encrypted or damaged, insert errors raised by a trigger, cancelling from the
 * progress callback, many members read on several threads across batches, and archives that cannot
 * be opened at all.
 */
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include <SQLiteCpp/SQLiteCpp.h>

#include "games_db/games_db.h"
#include "support/zip_reader.h"
#include "test_support/temp_dir.h"

namespace tavo {
namespace {

const std::string kGameA = "(;GM[1]PB[Cho Chikun]SO[archive];B[qd];W[dc];B[pq])";
const std::string kGameB = "(;GM[1]PB[Takemiya Masaki];B[pd];W[dp])";
const std::string kGameC = "(;GM[1]PB[Kobayashi Koichi];B[cc];W[dd])";
const std::string kNotUtf8 = "(;GM[1]PB[Cho \x81\x8d\x8f\x90\x9d\xff\xfe\x80];B[aa])";  // no encoding reads it

class GamesImportTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  GamesDatabase db{dir / "games.db"};

  // Source of every stored game in id order, so a list shows both what was stored and in what
  // order.
  std::vector<std::string> sources() {
    std::vector<std::string> out;
    for (const Row& r : db.search_games({}, "Game_ID", "ASC")) out.push_back(r.get_text("Source"));
    return out;
  }
};

TEST(Utf8Test, AcceptsWellFormedTextOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"plain", true},
      {"\xef\xbb\xbf(;GM[1])", true},                // byte order mark
      {"\xe6\x9d\x8e \xc3\xa9 \xf0\x9f\x98\x80", true},
      {"\xff", false},
      {"\x80", false},                               // lone continuation byte
      {"\xc0\xaf", false},                           // overlong "/"
      {"\xe0\x80\xaf", false},                       // overlong, three bytes
      {"\xed\xa0\x80", false},                       // surrogate
      {"\xf4\x90\x80\x80", false},                   // above U+10FFFF
      {"ok \xe2\x82", false},                        // cut short at the end
      {"\xe2\x28\xa1", false},                       // bad continuation
  };
  for (const auto& [bytes, valid] : cases) {
    if (valid) EXPECT_NO_THROW(check_utf8(bytes)) << bytes;
    else EXPECT_THROW(check_utf8(bytes), TextDecodeError) << bytes;
  }
  // The message gives the first bad byte and its zero-based offset.
  try {
    check_utf8("ab\xff");
  } catch (const TextDecodeError& e) {
    EXPECT_STREQ(e.what(), "not valid UTF-8: byte 0xff at offset 2");
  }
}

TEST_F(GamesImportTest, SgfFileIsAddedUnderItsBaseName) {
  test::write_file(dir / "game1.sgf", kGameA);
  // The Source is the file's name alone, without its folder, and it replaces the record's own SO.
  const std::int64_t id = db.import_sgf_file(dir / "game1.sgf");
  EXPECT_EQ(db.get_game(id)->get_text("Source"), "game1.sgf");
  EXPECT_EQ(db.get_game(id)->get_text("SGF"), kGameA);
  // Importing the same file again hits the duplicate check; passing true lets the second copy in.
  EXPECT_THROW(db.import_sgf_file(dir / "game1.sgf"), DuplicateGameError);
  EXPECT_NO_THROW(db.import_sgf_file(dir / "game1.sgf", true));
  EXPECT_EQ(db.get_game_count(), 2);
}

TEST_F(GamesImportTest, UnreadableOrUndecodableFilesStoreNothing) {
  test::write_file(dir / "bad.sgf", kNotUtf8);
  EXPECT_THROW(db.import_sgf_file(dir / "bad.sgf"), TextDecodeError);
  EXPECT_THROW(db.import_sgf_file(dir / "missing.sgf"), FileError);
  // A folder is a FileError too, like a missing file.
  EXPECT_THROW(db.import_sgf_file(dir.path()), FileError);
  EXPECT_EQ(db.get_game_count(), 0);
}

TEST_F(GamesImportTest, FiftyMegabyteRecordIsImported) {
  // The comment alone is 50 MiB; the 200 moves after it must still be found and counted.
  std::string sgf = "(;GM[1]PB[Big]C[" + std::string(50 * 1024 * 1024, 'x') + "]";
  for (int i = 0; i < 200; ++i) sgf += (i % 2 ? ";W[" : ";B[") + std::string{char('a' + i % 19), char('a' + i / 19)} + "]";
  sgf += ")";
  test::write_file(dir / "big.sgf", sgf);
  const std::int64_t id = db.import_sgf_file(dir / "big.sgf");
  auto row = db.get_game(id);
  EXPECT_EQ(row->get_int("Num_plays"), 200);
  EXPECT_EQ(row->get_text("SGF").size(), sgf.size());
}

TEST_F(GamesImportTest, ZipMembersEndingInSgfAreImportedInArchiveOrder) {
  // Only members whose names end in .sgf, in any letter case, count: the .txt member and the
  // folder entry are skipped and left out of total.
  write_zip(dir / "games.zip", {{"a.SGF", kGameA}, {"dir/b.sgf", kGameB}, {"c.txt", kGameC}, {"dir/", ""}});
  std::vector<std::tuple<int, int, std::string>> calls;
  const ImportStats stats = db.import_zip_file(dir / "games.zip", [&](int n, int total, const std::string& name) {
    calls.emplace_back(n, total, name);
  });
  EXPECT_EQ(stats.total, 2);
  EXPECT_EQ(stats.imported, 2);
  EXPECT_EQ(stats.duplicates, 0);
  EXPECT_TRUE(stats.errors.empty());
  // Progress comes once per counted member, numbered from 1, with the total and the member's path
  // inside the archive.
  EXPECT_EQ(calls, (std::vector<std::tuple<int, int, std::string>>{{1, 2, "a.SGF"}, {2, 2, "dir/b.sgf"}}));
  // The importer's Source replaces the record's own SO.
  EXPECT_EQ(sources(), (std::vector<std::string>{"ZIP: games.zip / a.SGF", "ZIP: games.zip / dir/b.sgf"}));

  // A second import finds every member a duplicate; with true passed, both are stored again.
  const ImportStats again = db.import_zip_file(dir / "games.zip");
  EXPECT_EQ(again.total, 2);
  EXPECT_EQ(again.imported, 0);
  EXPECT_EQ(again.duplicates, 2);
  EXPECT_EQ(db.import_zip_file(dir / "games.zip", {}, true).imported, 2);
}

TEST_F(GamesImportTest, BadMembersBecomeErrorsAndTheImportGoesOn) {
  // Blanks are valid UTF-8, so only the size can keep this member out.
  const std::string huge(GamesDatabase::kMaxZipMemberBytes + 1, ' ');
  write_zip(dir / "mixed.zip",
            {{"a.sgf", kGameA}, {"garbled.sgf", kNotUtf8}, {"huge.sgf", huge}, {"b.sgf", kGameB}},
            {.compression_level = 1});
  const ImportStats stats = db.import_zip_file(dir / "mixed.zip");
  EXPECT_EQ(stats.total, 4);
  EXPECT_EQ(stats.imported, 2);
  ASSERT_EQ(stats.errors.size(), 2u);
  EXPECT_EQ(stats.errors[0], (ImportErrorEntry{"garbled.sgf", "not valid UTF-8: byte 0x81 at offset 14, and no other encoding reads it"}));
  EXPECT_EQ(stats.errors[1].name, "huge.sgf");
  // The limit in the message is kMaxZipMemberBytes, one byte below the member's size.
  EXPECT_NE(stats.errors[1].message.find("larger than 67108864 bytes"), std::string::npos);
  EXPECT_EQ(sources(), (std::vector<std::string>{"ZIP: mixed.zip / a.sgf", "ZIP: mixed.zip / b.sgf"}));
}

TEST_F(GamesImportTest, DamagedOrEncryptedMembersAreErrors) {
  write_zip(dir / "locked.zip", {{"a.sgf", kGameA}, {"b.sgf", kGameB}}, {.password = "pw"});
  const ImportStats locked = db.import_zip_file(dir / "locked.zip");
  EXPECT_EQ(locked.total, 2);
  // Each encrypted member is its own error, while the archive itself still opens.
  EXPECT_EQ(locked.errors, (std::vector<ImportErrorEntry>{{"a.sgf", "member is encrypted"},
                                                          {"b.sgf", "member is encrypted"}}));

  std::string moves;
  for (int i = 0; i < 300; ++i) moves += ";B[" + std::to_string(i * 7919 % 361) + "]";
  write_zip(dir / "damaged.zip", {{"bad.sgf", "(;GM[1]" + moves + ")"}, {"good.sgf", kGameC}});
  std::string bytes = test::read_file(dir / "damaged.zip");
  // Bytes 80 to 95 are inverted; with bad.sgf written first the damage falls in its part, while
  // good.sgf stays readable, as the counts check.
  for (std::size_t i = 80; i < 96; ++i) bytes[i] = static_cast<char>(~bytes[i]);
  test::write_file(dir / "damaged.zip", bytes);
  const ImportStats damaged = db.import_zip_file(dir / "damaged.zip");
  EXPECT_EQ(damaged.imported, 1);
  ASSERT_EQ(damaged.errors.size(), 1u);
  EXPECT_EQ(damaged.errors[0].name, "bad.sgf");
  EXPECT_EQ(db.get_game_count(), 1);
}

TEST_F(GamesImportTest, DatabaseErrorLosesNoOtherMember) {
  // ABORT undoes one statement; ROLLBACK undoes the whole open transaction.
  for (const char* action : {"ABORT", "ROLLBACK"}) {
    SCOPED_TRACE(action);
    // Each pass starts from an empty table and a fresh trigger, since both passes import the same
    // archive.
    db.conn->exec("DELETE FROM Games");
    db.conn->exec("DROP TRIGGER IF EXISTS refuse");
    // The trigger raises an error only for the middle record, so one insert fails between two good
    // ones.
    db.conn->exec(std::string("CREATE TRIGGER refuse BEFORE INSERT ON Games WHEN NEW.Black_Player = 'Refused' "
                              "BEGIN SELECT RAISE(") + action + ", 'refused by test'); END");
    write_zip(dir / "games.zip", {{"a.sgf", kGameA}, {"refused.sgf", "(;PB[Refused];B[aa])"}, {"b.sgf", kGameB}});
    const ImportStats stats = db.import_zip_file(dir / "games.zip");
    EXPECT_EQ(stats.imported, 2);
    // The trigger's own text becomes the error, and the records on either side are stored in both
    // passes, so the import must go on even after ROLLBACK ends its open transaction.
    EXPECT_EQ(stats.errors, (std::vector<ImportErrorEntry>{{"refused.sgf", "refused by test"}}));
    EXPECT_EQ(sources(), (std::vector<std::string>{"ZIP: games.zip / a.sgf", "ZIP: games.zip / b.sgf"}));
    // Committed before the import returned.
    SQLite::Database other((dir / "games.db").string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(other.execAndGet("SELECT COUNT(*) FROM Games").getInt(), 2);
  }
}

TEST_F(GamesImportTest, CancelKeepsTheRecordsBeforeIt) {
  // The third record repeats the first, so it is a duplicate in both runs.
  const std::string games[] = {kGameA, kGameB, kGameA, kGameC, "(;B[ee])"};
  std::vector<std::filesystem::path> files;
  std::vector<ZipWriteMember> members;
  for (int i = 0; i < 5; ++i) {
    const std::string name = std::string(1, static_cast<char>('a' + i)) + ".sgf";
    test::write_file(dir / name, games[i]);
    files.push_back(dir / name);
    members.push_back({name, games[i]});
  }
  write_zip(dir / "games.zip", members);
  auto stop_at = [](int stop) {
    return [stop](int n, int, const std::string&) {
      // Throwing ImportCancelled from the progress callback stops the import at member n.
      if (n == stop) throw ImportCancelled{};
    };
  };
  // Stopping at member 4 leaves 1 and 2 stored and 3 a duplicate, while total still counts all
  // five; the progress call comes before its member is stored.
  const ImportStats zip = db.import_zip_file(dir / "games.zip", stop_at(4));
  EXPECT_TRUE(zip.cancelled);
  EXPECT_EQ(zip.total, 5);
  EXPECT_EQ(zip.imported, 2);
  EXPECT_EQ(zip.duplicates, 1);
  SQLite::Database other((dir / "games.db").string(), SQLite::OPEN_READONLY);
  EXPECT_EQ(other.execAndGet("SELECT COUNT(*) FROM Games").getInt(), 2);

  db.conn->exec("DELETE FROM Games");
  // Stopping at the fifth file leaves a, b and d stored, with c counted as a duplicate.
  const ImportStats folder = db.import_sgf_files(files, stop_at(5));
  EXPECT_TRUE(folder.cancelled);
  EXPECT_EQ(folder.imported, 3);
  EXPECT_EQ(folder.duplicates, 1);
  // The other connection sees the rows, so the import committed what it stored before returning.
  EXPECT_EQ(other.execAndGet("SELECT COUNT(*) FROM Games").getInt(), 3);
  EXPECT_EQ(sources(), (std::vector<std::string>{"a.sgf", "b.sgf", "d.sgf"}));
}

// Records are read on several threads and some take longer than their neighbours; the rows,
// the progress calls and the duplicates still follow the archive's order, across batches.
TEST_F(GamesImportTest, ManyMembersKeepArchiveOrderAndEveryDuplicate) {
  // One batch plus 300, so the import crosses a batch boundary.
  const int n = static_cast<int>(GamesDatabase::kImportBatchGames) + 300;
  std::vector<ZipWriteMember> members;
  std::vector<std::string> expected_sources;
  std::set<int> duplicates;
  for (int i = 0; i < n; ++i) {
    // Each record's moves are its number in base 19; a few repeat an earlier record's: the one
    // just before (read on another thread) or one from the first batch.
    int game = i;
    // Every 97th record, starting with record 1, repeats the one just before it.
    if (i % 97 == 1) game = i - 1;
    // Near the end one record repeats record 3, so a duplicate is found across batches.
    if (i == n - 5) game = 3;
    if (game != i) duplicates.insert(i);
    std::string sgf = "(;GM[1]PB[P" + std::to_string(i) + "]";
    if (i % 7 == 0) sgf += "C[" + std::string(20000 + i, 'x') + "]";  // slower to read than its neighbours
    // Using game + 1 gives record 0 a move too, and distinct game numbers give distinct move
    // lists, so only the planned repeats match.
    for (int v = game + 1; v > 0; v /= 19) sgf += ";B[" + std::string{char('a' + v % 19), 'a'} + "]";
    const std::string name = "g" + std::to_string(i) + ".sgf";
    members.push_back({name, sgf + ")"});
    // Only originals are expected among the stored Sources, in archive order.
    if (game == i) expected_sources.push_back("ZIP: many.zip / " + name);
  }
  write_zip(dir / "many.zip", members);

  std::vector<std::string> announced;
  const ImportStats stats = db.import_zip_file(dir / "many.zip", [&](int number, int total, const std::string& name) {
    // Progress numbers must run 1, 2, 3 without gaps or reordering, whichever thread read each
    // member.
    EXPECT_EQ(number, static_cast<int>(announced.size()) + 1);
    EXPECT_EQ(total, n);
    announced.push_back(name);
  });
  EXPECT_EQ(stats.imported, n - static_cast<int>(duplicates.size()));
  EXPECT_EQ(stats.duplicates, static_cast<int>(duplicates.size()));
  EXPECT_TRUE(stats.errors.empty());
  ASSERT_EQ(announced.size(), members.size());
  for (int i = 0; i < n; ++i) EXPECT_EQ(announced[i], members[i].name);
  std::vector<std::string> stored;
  SQLite::Statement q(*db.conn, "SELECT Source FROM Games ORDER BY Game_ID");
  while (q.executeStep()) stored.push_back(q.getColumn(0).getString());
  // Stored order by Game_ID must equal archive order, so rows are inserted in sequence.
  EXPECT_EQ(stored, expected_sources);
}

TEST_F(GamesImportTest, FilesImportMarksWhatCannotBeRead) {
  test::write_file(dir / "a.sgf", kGameA);
  test::write_file(dir / "bad.sgf", kNotUtf8);
  // With these arguments the Source stays the record's own SO, as the last check shows.
  const ImportStats stats = db.import_sgf_files({dir / "a.sgf", dir / "gone.sgf", dir / "bad.sgf"}, {}, false, false);
  EXPECT_EQ(stats.imported, 1);
  ASSERT_EQ(stats.errors.size(), 2u);
  EXPECT_EQ(stats.errors[0].name, "gone.sgf");
  // A missing file is marked unreadable; a file that reads but will not decode is not.
  EXPECT_TRUE(stats.errors[0].unreadable);
  EXPECT_EQ(stats.errors[1].name, "bad.sgf");
  EXPECT_FALSE(stats.errors[1].unreadable);
  EXPECT_EQ(sources(), (std::vector<std::string>{"archive"}));  // the record's own SO
}

TEST_F(GamesImportTest, ArchiveThatCannotBeOpenedIsOneErrorAndLosesNothing) {
  db.add_game(kGameC);
  write_zip(dir / "whole.zip", {{"a.sgf", kGameA + std::string(3000, ' ')}, {"b.sgf", kGameB}});
  const std::string whole = test::read_file(dir / "whole.zip");
  // Cutting the last 40 bytes removes the archive's end record, so it cannot be opened.
  test::write_file(dir / "cut.zip", whole.substr(0, whole.size() - 40));
  for (const char* name : {"cut.zip", "absent.zip"}) {
    const ImportStats stats = db.import_zip_file(dir / name);
    // An archive that cannot be opened, cut short or absent, yields one error named "ZIP file" and
    // a total of zero.
    EXPECT_EQ(stats.total, 0);
    EXPECT_EQ(stats.imported, 0);
    ASSERT_EQ(stats.errors.size(), 1u);
    EXPECT_EQ(stats.errors[0].name, "ZIP file");
    EXPECT_NE(stats.errors[0].message.find(name), std::string::npos) << stats.errors[0].message;
  }
  // The game stored before both attempts is still the only one.
  EXPECT_EQ(db.get_game_count(), 1);
}

}  // namespace
}  // namespace tavo
