/*
 * Tests collection import end to end. game_facts reads the root properties and main-line move
 * count from SGF text, and import_collection walks files, folders and zip archives into a store on
 * each backend. The command-line front end and listen-address parsing are tested too. write_zip
 * and encoded build the inputs: archives through libzip and non-UTF-8 records through iconv. The
 * store tests also check that derived tables stay in step with Games, including after a batch
 * fails or an importer process is killed partway, using mismatches() as the shared check.
 */
#include "server/collection_import.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include <nlohmann/json.hpp>
#include <zip.h>

#include "server/server_cli.h"
#include "server/store_kinds.h"
#include "test_support/temp_dir.h"

namespace tavo::server {
namespace {

using test::TempDir;
using test::write_file;

// Creates or truncates the archive and adds each member from its in-memory text. ZIP_FL_OVERWRITE
// lets a repeated name replace the earlier entry. The buffers are passed with freep 0, so libzip
// reads the caller's strings without freeing them; they must stay alive until zip_close, which is
// where the data is actually written.
void write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& members) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, text] : members) {
    zip_source_t* src = zip_source_buffer(zip, text.data(), text.size(), 0);
    ASSERT_GE(zip_file_add(zip, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
  }
  // A failed close means the archive on disk is incomplete, so the test stops here rather than
  // importing a broken zip.
  ASSERT_EQ(zip_close(zip), 0);
}

// UTF-8 text re-encoded by glibc.
std::string encoded(const std::string& text, const char* charset) {
  // No check of the descriptor: a charset glibc lacks makes the iconv call below fail and throw.
  iconv_t cd = iconv_open(charset, "UTF-8");
  // Leaves room for four output bytes per input byte. If iconv still runs out of room it returns
  // -1, and the helper throws rather than returning a truncated record.
  std::string out(text.size() * 4, '\0');
  char* in = const_cast<char*>(text.data());
  char* dst = out.data();
  std::size_t in_left = text.size(), out_left = out.size();
  const std::size_t r = iconv(cd, &in, &in_left, &dst, &out_left);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) throw std::runtime_error("cannot encode");
  // out_left is the unused tail of the buffer, so this trims the output to exactly the bytes iconv
  // wrote.
  out.resize(out.size() - out_left);
  return out;
}

TEST(CollectionImportTest, SummaryFromTheRootPropertiesAndMainLine) {
  GameFacts f = game_facts(
      "(;GM[1]PB[ Cho \\] U ]BR[9p]PW[Iyama\\\nYuta]WR[9p]RE[B+R]DT[2019-05-01]EV[74th Honinbo]"
      ";B[pd];W[dd](;B[pq];W[dp])(;B[qq]))");
  EXPECT_EQ(f.black_player, "Cho ] U");
  EXPECT_EQ(f.white_player, "IyamaYuta");
  EXPECT_EQ(f.black_rank, "9p");
  EXPECT_EQ(f.result, "B+R");
  EXPECT_EQ(f.game_date, "2019-05-01");
  EXPECT_EQ(f.tournament, "74th Honinbo");
  // The main line follows the first variation only: B[pd], W[dd], then B[pq], W[dp] makes 4, and
  // the branch with B[qq] adds nothing.
  EXPECT_EQ(f.num_moves, 4);
  // A missing PB gives an empty string rather than an error.
  EXPECT_EQ(game_facts("(;GM[1];B[pd])").black_player, "");
}

// The root's properties come from the first node however the record goes on after it.
TEST(CollectionImportTest, RootPropertiesWhateverFollowsTheFirstNode) {
  struct Case {
    const char* sgf;
    const char* black;
    const char* white;
    std::int64_t moves;
  };
  for (const Case& c : {
           // Each case pins one rule. Properties may follow the root inside a variation or even
           // after the closing parenthesis and still count. An escaped ']' and a ';' inside a
           // value neither end the value nor start a node. Text before the first '(' is not the
           // root: PB[A] is ignored there, yet B[aa] still counts as a move. A record without
           // moves gives 0.
           Case{"(;PB[A]PW[B];B[aa])", "A", "B", 1},
           Case{"(;PB[A]\n;B[aa];W[bb])", "A", "", 2},
           Case{"(;PB[A](;B[aa])(;B[bb];W[cc]))", "A", "", 1},
           Case{"(;PB[A](PW[B];B[aa]))", "A", "B", 1},
           Case{"(;PB[A])PW[B];B[cc]", "A", "B", 1},
           Case{"(;PB[x\\]y;z]PW[c];B[aa])", "x]y;z", "c", 1},
           Case{"PB[no];(;PB[A];B[aa])", "", "", 1},
           Case{"(;PB[A]PW[B])", "A", "B", 0},
       }) {
    const GameFacts f = game_facts(c.sgf);
    EXPECT_EQ(f.black_player, c.black) << c.sgf;
    EXPECT_EQ(f.white_player, c.white) << c.sgf;
    EXPECT_EQ(f.num_moves, c.moves) << c.sgf;
  }
}

// The import and its command on each store.
class CollectionImportStoreTest : public test::StoreTest {};
// Runs each parameterised test below once per store kind.
TAVO_ON_BOTH_STORES(CollectionImportStoreTest);

TEST_P(CollectionImportStoreTest, FilesFoldersAndArchivesWithDuplicatesAndBadRecords) {
  TempDir dir;
  std::filesystem::create_directories(dir / "games" / "sub");
  const std::string a = "(;PB[A]PW[B]EV[Kisei];B[pd];W[dd])";
  write_file(dir / "games" / "a.sgf", a);
  // An upper-case extension in a subfolder is still imported, so folders are walked recursively
  // and the .sgf match ignores case.
  write_file(dir / "games" / "sub" / "B.SGF", "(;PB[C]PW[D];B[qd])");
  // A valid record in a .txt file is neither imported nor reported as an error.
  write_file(dir / "games" / "notes.txt", "(;B[aa])");
  // No encoding reads these bytes. The reported offset 5 is the first byte after "(;PB[", counted
  // from zero.
  write_file(dir / "games" / "garbled.sgf", "(;PB[\x81\x8d\x8f\x90\x9d\xff\xfe\x80];B[aa])");
  write_file(dir / "games" / "empty.sgf", "(;PB[Nobody])");
  // The explicit length of 16 keeps the embedded NUL; building the string from the literal alone
  // would stop at it.
  write_file(dir / "games" / "nul.sgf", std::string("(;PB[A\0B];B[aa])", 16));
  // a-again.sgf repeats the text of a.sgf, so it counts as skipped rather than imported.
  // readme.txt is ignored. The three records imported are a.sgf, B.SGF and x/c.sgf.
  write_zip(dir / "more.zip", {{"x/c.sgf", "(;PB[E];B[cc];W[dd];B[ee])"}, {"readme.txt", "hi"}, {"a-again.sgf", a}});

  auto opened = open_server_store(database_.db(), 1);
  ServerStore& store = *opened;
  ImportStats stats = import_collection(store, {"kisei", "Kisei", "Кісей", "", ""},
                                        {(dir / "games").string(), (dir / "more.zip").string(),
                                         (dir / "missing.sgf").string()});
  EXPECT_EQ(stats.imported, 3u);
  EXPECT_EQ(stats.skipped, 1u);
  std::vector<std::string> problems;
  // The errors hold full paths. Reducing them to file names keeps the expectation independent of
  // the temporary directory.
  for (const auto& [where, problem] : stats.errors) {
    problems.push_back(std::filesystem::path(where).filename().string() + ": " + problem);
  }
  EXPECT_EQ(problems,
            (std::vector<std::string>{"empty.sgf: no moves in the main line",
                                      "garbled.sgf: not valid UTF-8: byte 0x81 at offset 5, and no other encoding reads it",
                                      "nul.sgf: holds a NUL byte",
                                      "missing.sgf: no such file or folder"}));
  auto collections = store.collections()["collections"];
  ASSERT_EQ(collections.size(), 1u);
  EXPECT_EQ(collections[0]["total"], 3);
  GameQuery q;
  // Ascending by moves puts B.SGF (1 move) first, a.sgf (2 moves, with EV[Kisei]) second and
  // x/c.sgf (3 moves) last.
  q.sort_by = "moves";
  q.descending = false;
  auto page = store.search(q)["games"];
  ASSERT_EQ(page.size(), 3u);
  EXPECT_EQ(page[0]["black_player"], "C");
  EXPECT_EQ(page[1]["tournament"], "Kisei");
  EXPECT_EQ(page[2]["num_moves"], 3);

  // Importing the same code again updates the collection's English name. a.sgf and B.SGF are
  // already stored, so both are skipped.
  ImportStats again = import_collection(store, {"kisei", "Kisei title", "Кісей", "", ""}, {(dir / "games").string()});
  EXPECT_EQ(again.imported, 0u);
  EXPECT_EQ(again.skipped, 2u);
  EXPECT_EQ(store.collections()["collections"][0]["name_en"], "Kisei title");
}

TEST_P(CollectionImportStoreTest, RecordsInOtherEncodingsAreStoredAsUtf8) {
  TempDir dir;
  std::filesystem::create_directories(dir / "games");
  // The record declares CA[Shift_JIS]. Once it is converted, the stored SGF carries CA[UTF-8]
  // instead, as the check at the end shows.
  write_file(dir / "games" / "sjis.sgf",
             encoded("(;GM[1]PB[井山裕太]PW[張栩]CA[Shift_JIS]EV[本因坊戦];B[pd];W[dd])", "SHIFT_JIS"));
  write_zip(dir / "more.zip",
            {{"gbk.sgf", encoded("(;GM[1]PB[柯洁]PW[古力]EV[第十届春兰杯世界职业围棋锦标赛决赛];B[qd])", "GBK")}});
  auto opened = open_server_store(database_.db(), 1);
  ServerStore& store = *opened;
  const ImportStats stats = import_collection(store, {"asia", "Asia", "Азія", "", ""},
                                              {(dir / "games").string(), (dir / "more.zip").string()});
  EXPECT_EQ(stats.imported, 2u);
  EXPECT_TRUE(stats.errors.empty());
  GameQuery q;
  // Ascending by moves puts the one-move GBK record first and the two-move Shift_JIS record
  // second.
  q.sort_by = "moves";
  q.descending = false;
  const auto page = store.search(q)["games"];
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0]["black_player"], "柯洁");
  EXPECT_EQ(page[0]["tournament"], "第十届春兰杯世界职业围棋锦标赛决赛");
  EXPECT_EQ(page[1]["white_player"], "張栩");
  EXPECT_EQ((*store.game(page[1]["game_id"].get<std::int64_t>()))["sgf"],
            "(;GM[1]PB[井山裕太]PW[張栩]CA[UTF-8]EV[本因坊戦];B[pd];W[dd])");
}

TEST_P(CollectionImportStoreTest, ABatchThatCannotBeStoredLeavesNothingOfItBehind) {
  auto store = open_server_store(database_.db(), 1);
  store->put_collection({"c", "C", "С", "", ""});
  GameFacts first;
  first.black_player = "First";
  // A committed baseline game. The failed batch must leave it, and the collection total of 1,
  // untouched.
  ASSERT_EQ(store->add_games("c", {{"(;B[aa])", first}}), 1u);
  // The second record of the next batch is refused by the database.
  database_.column(database_.postgresql()
                       ? "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                         "IF NEW.SGF LIKE '%refused%' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$; "
                         "CREATE TRIGGER refuse BEFORE INSERT ON Game_Records FOR EACH ROW EXECUTE FUNCTION refuse()"
                       : "CREATE TRIGGER refuse BEFORE INSERT ON Game_Records WHEN new.SGF LIKE '%refused%' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  GameFacts other;
  other.black_player = "Other";
  const std::vector<std::pair<std::string, GameFacts>> batch = {{"(;B[bb])", other}, {"(;C[refused])", other}};
  // The first record of the batch is inserted before the trigger refuses the second. The searches
  // below show that the whole batch was undone, collection total included.
  EXPECT_THROW(store->add_games("c", batch), std::exception);
  GameQuery by_name;
  by_name.player = "Other";
  EXPECT_EQ(store->search(by_name)["total"], 0);
  EXPECT_EQ(store->search({})["total"], 1);
  EXPECT_EQ(store->collections()["collections"][0]["total"], 1);
  // PostgreSQL's DROP TRIGGER needs the table name, while SQLite's does not accept one.
  database_.column("DROP TRIGGER refuse" + std::string(database_.postgresql() ? " ON Game_Records" : ""));
  // Without the trigger the same batch adds both records, so nothing from the failed attempt
  // remains to make them duplicates.
  EXPECT_EQ(store->add_games("c", batch), 2u);
  EXPECT_EQ(store->search(by_name)["total"], 2);
}

// The kept counts and values against the games themselves: every mismatch in either direction
// (SQL both stores speak).
std::int64_t mismatches(const test::TestDatabase& db) {
  // Stored per-name counts. Side 0 is black, 1 is white and 2 is tournament. Zero rows are left
  // out because a count that has dropped to zero may stay in the table.
  const std::string kept = "SELECT Side, Value, Games FROM Search_Counts WHERE Games <> 0";
  const std::string counted =
      "SELECT 0, Black_Player, COUNT(*) FROM Games WHERE Black_Player IS NOT NULL GROUP BY Black_Player "
      "UNION ALL SELECT 1, White_Player, COUNT(*) FROM Games WHERE White_Player IS NOT NULL GROUP BY White_Player "
      "UNION ALL SELECT 2, Tournament, COUNT(*) FROM Games WHERE Tournament IS NOT NULL GROUP BY Tournament";
  // Field 0 covers every player name whichever side it played and field 1 every tournament. This
  // is compared in one direction only: names in Games missing from Search_Values count as
  // mismatches, extra values do not.
  const std::string values = "SELECT 0, Black_Player FROM Games WHERE Black_Player IS NOT NULL "
                             "UNION SELECT 0, White_Player FROM Games WHERE White_Player IS NOT NULL "
                             "UNION SELECT 1, Tournament FROM Games WHERE Tournament IS NOT NULL";
  // Compound selects group from the left: the counts go in as one.
  std::int64_t n = db.count("SELECT COUNT(*) FROM (" + kept + " EXCEPT SELECT * FROM (" + counted + ") k) a") +
                   db.count("SELECT COUNT(*) FROM (" + counted + " EXCEPT " + kept + ") b") +
                   db.count("SELECT COUNT(*) FROM (" + values + " EXCEPT SELECT Field, Value FROM Search_Values) c") +
                   std::abs(db.count("SELECT COUNT(*) FROM Games") - db.count("SELECT SUM(Total) FROM Collections")) +
                   std::abs(db.count("SELECT COUNT(*) FROM Games") - db.count("SELECT COUNT(*) FROM Game_Records"));
  // Per-collection date counts are compared only on SQLite, in both directions.
  if (!db.postgresql()) {
    const std::string dates = "SELECT Collection, Game_Date, Games FROM Search_Dates WHERE Games <> 0";
    const std::string by_date =
        "SELECT Collection, Game_Date, COUNT(*) FROM Games WHERE Game_Date IS NOT NULL GROUP BY Collection, Game_Date";
    n += db.count("SELECT COUNT(*) FROM (" + dates + " EXCEPT " + by_date + ")") +
         db.count("SELECT COUNT(*) FROM (" + by_date + " EXCEPT " + dates + ")");
  }
  return n;
}

// Records with many players, tournaments and dates, some of each missing.
std::vector<std::pair<std::string, std::string>> varied_records(int count) {
  // i%11==0 leaves out the black player, i%5==0 picks the empty event, and i%17==0 leaves out the
  // date. C[i] makes every record distinct. For example, i=12 gives PB[Ölmez 12], PW[Шевченко],
  // EV[Кубок] and DT[2002-04-01].
  const char* const players[] = {"Cho Chikun", "Шевченко", "Straße", "Lee Sedol", "柯洁", "Ölmez", "Go Seigen"};
  const char* const events[] = {"", "Kisei", "Кубок", "Meijin", "本因坊戦"};
  std::vector<std::pair<std::string, std::string>> records;
  for (int i = 0; i < count; ++i) {
    std::string sgf = "(;GM[1]";
    if (i % 11 != 0) sgf += std::string("PB[") + players[i % 7] + " " + std::to_string(i % 13) + "]";
    sgf += std::string("PW[") + players[(i / 7) % 7] + "]";
    if (const char* ev = events[i % 5]; *ev) sgf += std::string("EV[") + ev + "]";
    if (i % 17 != 0) sgf += "DT[" + std::to_string(1990 + i % 30) + "-0" + std::to_string(1 + i % 9) + "-01]";
    sgf += "C[" + std::to_string(i) + "];B[pd];W[dd])";
    records.emplace_back("g" + std::to_string(i) + ".sgf", sgf);
  }
  return records;
}

TEST_P(CollectionImportStoreTest, AKilledImportLeavesWholeBatchesWithTheirCountsAndAnotherRunFinishesIt) {
  TempDir dir;
  constexpr int kRecords = 3000;
  constexpr int kBatch = 100;
  write_zip(dir / "games.zip", varied_records(kRecords));
  const Collection collection{"big", "Big", "Велика", "", ""};
  const std::vector<std::string> paths = {(dir / "games.zip").string()};
  {
    // Another game already there, whose counts the import must add to.
    auto store = open_server_store(database_.db(), 1);
    // A game in another collection that uses names the import also produces. The import must add
    // to these counts, not overwrite them.
    store->put_collection({"small", "Small", "Мала", "", ""});
    GameFacts f;
    f.black_player = "Cho Chikun 1";
    f.white_player = "Straße";
    f.tournament = "Kisei";
    f.game_date = "1991-02-01";
    f.num_moves = 1;
    ASSERT_TRUE(store->add_game("small", "(;B[aa])", f));
  }
  // The child writes one byte to this pipe after each batch it commits, which lets the parent kill
  // it at a known point.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The store opened above is closed by the end of its scope, so the child opens its own. Exit
  // codes: 4 for a failed pipe write, 3 for any exception, 0 for a completed import.
  if (child == 0) {
    // The importer, telling the test after each batch it has committed.
    ::close(pipe_ends[0]);
    try {
      auto store = open_server_store(database_.db(), 1);
      ImportOptions options;
      options.batch_games = kBatch;
      options.committed = [&](const ImportStats&) {
        const char batch = 'b';
        if (::write(pipe_ends[1], &batch, 1) != 1) ::_exit(4);
      };
      import_collection(*store, collection, paths, options);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  // Killed once two batches are in, while it reads, parses or writes the next ones.
  char seen[2];
  // Blocks until two commit bytes arrive. If the child exits first, read returns 0 and two_batches
  // is false.
  const bool two_batches = ::read(pipe_ends[0], seen, 1) == 1 && ::read(pipe_ends[0], seen + 1, 1) == 1;
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipe_ends[0]);
  ASSERT_TRUE(two_batches);
  // If the child exited on its own, it finished all 3000 records before the kill, and the
  // partial-import checks below would prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the import ended before it was killed";

  // Only whole batches, and everything kept about them in step.
  const std::int64_t kept = database_.count("SELECT COUNT(*) FROM Games WHERE Collection = 'big'");
  // At least the two batches reported, fewer than all records, and a multiple of 100, so no
  // partial batch survived.
  EXPECT_GE(kept, 2 * kBatch);
  EXPECT_LT(kept, kRecords);
  EXPECT_EQ(kept % kBatch, 0);
  EXPECT_EQ(mismatches(database_), 0);
  // All three triggers still exist on SQLite after the kill.
  if (!database_.postgresql()) {
    EXPECT_EQ(database_.count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
                              "('games_values_added', 'games_change_added', 'games_counted')"),
              3);
  }

  auto store = open_server_store(database_.db(), 1);
  GameQuery by_name;
  by_name.player = "straße";
  // The lower-case query still finds "Straße" because ASCII letters fold. Black names carry a
  // numeric suffix, hence LIKE for black and equality for white.
  const std::int64_t found = store->search(by_name)["total"];
  EXPECT_EQ(found, database_.count("SELECT COUNT(*) FROM Games WHERE Black_Player LIKE 'Straße%' OR White_Player = "
                                   "'Straße'"));
  const ImportStats again = import_collection(*store, collection, paths);
  // The second run adds exactly the records the killed run never committed and skips every kept
  // one as a duplicate.
  EXPECT_EQ(again.imported, static_cast<std::size_t>(kRecords - kept));
  EXPECT_EQ(again.skipped, static_cast<std::size_t>(kept));
  EXPECT_TRUE(again.errors.empty());
  EXPECT_EQ(mismatches(database_), 0);
  const auto collections = store->collections()["collections"];
  ASSERT_EQ(collections.size(), 2u);
  EXPECT_EQ(collections[1]["total"], kRecords);

  // One game added on its own after the import is counted as before.
  GameFacts one;
  one.black_player = "Lee Sedol 2";
  one.tournament = "Meijin";
  one.game_date = "2001-01-01";
  // The single-game path after a bulk import must keep the same counts that mismatches() checks.
  ASSERT_TRUE(store->add_game("big", "(;B[bb])", one));
  EXPECT_EQ(mismatches(database_), 0);
  EXPECT_EQ(store->search(by_name)["total"],
            database_.count("SELECT COUNT(*) FROM Games WHERE Black_Player LIKE 'Straße%' OR White_Player = 'Straße'"));
}

// Exit code 0 means everything was imported, 1 means some input was unreadable, and 2 means the
// arguments were refused. With code 2 nothing is written to standard output.
TEST_P(CollectionImportStoreTest, ImportCommandAndArgumentErrors) {
  TempDir dir;
  write_file(dir / "a.sgf", "(;PB[A];B[pd])");
  const std::string db = database_.db();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  };
  for (const Case& c : {
           Case{{"import-collection", "--db", db, "--code", "c1", "--name-en", "One", "--name-uk", "Одна",
                 (dir / "a.sgf").string()},
                0, "Collection c1: 1 games imported, 0 already present, 0 not readable\n"},
           Case{{"import-collection", "--db", db, "--code", "c1", "--name-en", "One", "--name-uk", "Одна"}, 2, ""},
           Case{{"import-collection", "--db", db, "--code", "c1", "--name-en", "One", (dir / "a.sgf").string()}, 2, ""},
           Case{{"import-collection", "--db", db, "--code", "c2", "--name-en", "Two", "--name-uk", "Дві",
                 (dir / "none.sgf").string()},
                1, "Collection c2: 0 games imported, 0 already present, 1 not readable\n"},
           Case{{"serve", "--db", db, "--listen", "nowhere"}, 2, ""},
           Case{{"serve", "--db", db, "--tls-cert", "cert.pem"}, 2, ""},
           Case{{"serve", "--db", db, "--verbose", "yes"}, 2, ""},
           Case{{"frobnicate"}, 2, ""},
       }) {
    std::ostringstream out, err;
    // Standard error is printed on failure to show why a case got an unexpected code.
    EXPECT_EQ(run_command(c.args, out, err), c.code) << c.args[0] << " " << err.str();
    EXPECT_EQ(out.str(), c.out);
  }
}

// Accepted forms are IPv4 host:port and bracketed IPv6. Refused are unbracketed IPv6, an empty
// host or port, a port above 65535, and a port with non-digits.
TEST(ServerCliTest, ListenAddresses) {
  struct Case {
    std::string text;
    bool ok;
    std::string host;
    int port;
  };
  for (const Case& c : {Case{"127.0.0.1:8470", true, "127.0.0.1", 8470}, Case{"0.0.0.0:443", true, "0.0.0.0", 443},
                        Case{"[::1]:9000", true, "::1", 9000}, Case{"::1:9000", false, "", 0},
                        Case{"host:", false, "", 0}, Case{":80", false, "", 0}, Case{"host:70000", false, "", 0},
                        Case{"host:8x", false, "", 0}}) {
    std::string host;
    int port = 0;
    EXPECT_EQ(parse_listen(c.text, host, port), c.ok) << c.text;
    // Host and port are only checked when parsing succeeds.
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

}  // namespace
}  // namespace tavo::server
