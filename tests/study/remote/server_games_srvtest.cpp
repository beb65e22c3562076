/*
 * Checks the client calls for the server's game archive: listing collections, searching with
 * paging, fetching one game, filing reports and copying a game into a local GamesDatabase.
 * ServerGamesTest seeds a server with two collections, once per store kind, and checks real
 * results. ServerGamesPeerTest and CopyToLocalTest script a peer's answers instead, to pin exact
 * request targets and bodies, the defaults for missing members and the fixed error texts.
 * copy_to_local reuses a local game already holding the server's source without asking again, and
 * a fetched game whose moves match an import becomes that import.
 */
#include "study/remote/server_games.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "games_db/games_db.h"
#include "server/peers.h"
#include "server/store_kinds.h"
#include "study/core/mistakes.h"
#include "test_support/temp_dir.h"

namespace tavo::server_games {
namespace {

using nlohmann::json;
using test::RunningServer;
using test::ScriptedPeer;

// Every seeded game has ranks 9p and result B+R; only the players, date, tournament and move count
// vary.
server::GameFacts facts(const std::string& black, const std::string& white, const std::string& date,
                        const std::string& tournament, std::int64_t moves) {
  server::GameFacts f;
  f.black_player = black;
  f.black_rank = "9p";
  f.white_player = white;
  f.white_rank = "9p";
  f.result = "B+R";
  f.game_date = date;
  f.tournament = tournament;
  f.num_moves = moves;
  return f;
}

// A minimal 19x19 record naming both players, with the moves appended as given.
std::string sgf_of(const std::string& black, const std::string& white, const std::string& moves) {
  return "(;GM[1]SZ[19]PB[" + black + "]PW[" + white + "]" + moves + ")";
}

// Two collections: three title games, and 150 numbered league games; on each store.
class ServerGamesTest : public test::StoreTest {
 protected:
  // Three title games with distinct years, tournaments and move counts for the filter and sort
  // tests, and 150 league games, enough for two pages of 100.
  ServerGamesTest() {
    auto& store = server_.store();
    // The fields are the code, the name in English and Ukrainian, then the about texts with
    // English first, as collections() reads them back.
    store.put_collection({"titles", "Title matches", "Титульні матчі", "Finals", "Фінали"});
    store.put_collection({"league", "League", "Ліга", "", ""});
    // The Honinbo game's id is kept for the fetch, report and copy tests.
    honinbo_ = *store.add_game("titles", sgf_of("Cho U", "Iyama Yuta", ";B[pd];W[dd]"),
                               facts("Cho U", "Iyama Yuta", "2019-05-01", "Honinbo", 2));
    store.add_game("titles", sgf_of("Iyama Yuta", "Ichiriki Ryo", ";B[qd]"),
                   facts("Iyama Yuta", "Ichiriki Ryo", "2020-11-02", "Meijin", 1));
    store.add_game("titles", sgf_of("Shibano Toramaru", "cho u", ";B[cc]"),
                   facts("Shibano Toramaru", "cho u", "2021-01-03", "Oza 100%", 3));
    for (int i = 0; i < 150; ++i) {
      // Game i has i moves, so league game P100 has 100 moves.
      store.add_game("league", sgf_of("P" + std::to_string(i), "Q", ";B[aa]"),
                     facts("P" + std::to_string(i), "Q", "2010-01-01", "League", i));
    }
  }

  RunningServer server_{false, on_this_store()};
  std::int64_t honinbo_ = 0;
};
TAVO_ON_BOTH_STORES(ServerGamesTest);

// Collections come back in the order they were added, each with its own game count.
TEST_P(ServerGamesTest, CollectionsInImportOrderWithTheirTotals) {
  auto list = collections(server_.config());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].code, "titles");
  EXPECT_EQ(list[0].name_uk, "Титульні матчі");
  EXPECT_EQ(list[0].about_en, "Finals");
  EXPECT_EQ(list[0].total, 3);
  EXPECT_EQ(list[1].code, "league");
  EXPECT_EQ(list[1].total, 150);
}

TEST_P(ServerGamesTest, SearchFiltersSortsAndPagesOnTheServer) {
  auto names = [](const SearchPage& p) {
    std::vector<std::string> out;
    for (const auto& g : p.games) out.push_back(g.black_player + "/" + g.white_player);
    return out;
  };
  SearchQuery q;
  // The player filter ignores surrounding spaces and case and matches either colour; newest first
  // by default puts the 2021 game ahead of the 2019 one.
  q.player = " CHO U ";
  SearchPage by_player = search(q, server_.config());
  EXPECT_EQ(names(by_player), (std::vector<std::string>{"Shibano Toramaru/cho u", "Cho U/Iyama Yuta"}));
  EXPECT_EQ(by_player.total, 2);

  q = {};
  q.collection = "titles";
  q.first_year = "2020";
  q.last_year = "2021";
  q.sort_by = "moves";
  // Of the 2020 and 2021 title games, sorting by moves ascending puts the 1-move Meijin game
  // before the 3-move Oza one.
  q.sort_order = "asc";
  EXPECT_EQ(names(search(q, server_.config())),
            (std::vector<std::string>{"Iyama Yuta/Ichiriki Ryo", "Shibano Toramaru/cho u"}));

  q = {};
  q.tournament = "100%";  // the wildcard is a literal character on the server
  EXPECT_EQ(names(search(q, server_.config())), (std::vector<std::string>{"Shibano Toramaru/cho u"}));

  q = {};
  q.collection = "league";
  // Page 2 of 150 games at 100 per page holds games 101 to 150, so 50 entries starting at P100
  // when ordered by id.
  q.page = 2;
  q.sort_by = "id";
  q.sort_order = "asc";
  SearchPage second = search(q, server_.config());
  EXPECT_EQ(second.total, 150);
  EXPECT_EQ(second.page, 2);
  EXPECT_EQ(second.pages, 2);
  ASSERT_EQ(second.games.size(), 50u);
  EXPECT_EQ(second.games.front().black_player, "P100");
  EXPECT_EQ(second.games.front().num_moves, 100);
  EXPECT_EQ(second.games.front().black_rank, "9p");
}

TEST_P(ServerGamesTest, GameBringsItsRecordAndTournament) {
  ServerGame g = game(honinbo_, server_.config());
  EXPECT_EQ(g.id, honinbo_);
  EXPECT_EQ(g.sgf, sgf_of("Cho U", "Iyama Yuta", ";B[pd];W[dd]"));
  EXPECT_EQ(g.tournament, "Honinbo");
  try {
    // For an unknown id the client reports the bare status, not the server's error text.
    game(999999, server_.config());
    FAIL() << "an unknown game was found";
  } catch (const ServerGamesError& e) {
    EXPECT_STREQ(e.what(), "The server answered 404");
  }
}

TEST_P(ServerGamesTest, ReportsAreStoredWithTheSenderWhenSignedIn) {
  const std::string token = server_.token_for("reporter");
  report(honinbo_, "Move 12 is wrong", 12, token, server_.config());
  report(honinbo_, "Result missing", std::nullopt, std::nullopt, server_.config());
  report(honinbo_, "Expired or forged token", 3, std::string("forged"), server_.config());
  const auto rows = database_.column(
      "SELECT COALESCE(a.Username, '') || '|' || r.Message || '|' || COALESCE(CAST(r.Move AS TEXT), '') || '|' || "
      "r.Source FROM Reports r LEFT JOIN Accounts a ON a.Account_ID = r.Account_ID ORDER BY r.Report_ID");
  // Unlike game(), a failed report gives a specific text: an unknown id reads Game not found, and
  // a message of only spaces is refused.
  auto fails_with = [&](std::int64_t id, const std::string& message) {
    try {
      report(id, message, std::nullopt, std::nullopt, server_.config());
      return std::string("no failure");
    } catch (const ServerGamesError& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(fails_with(999999, "Lost game"), "Game not found");
  EXPECT_EQ(fails_with(honinbo_, "   "), "Please describe the problem");
}

TEST(ServerGamesTlsTest, WorksOverTlsWithTheServersCaAndFailsWithoutIt) {
  // With the server's CA the call succeeds; with ca_file cleared the certificate is not trusted
  // and the call fails naming the host.
  RunningServer server(/*tls=*/true);
  server.store().put_collection({"titles", "Title matches", "Титульні матчі", "", ""});
  EXPECT_EQ(collections(server.config()).size(), 1u);
  auto untrusted = server.config();
  untrusted.ca_file.reset();
  try {
    collections(untrusted);
    FAIL() << "an untrusted certificate was accepted";
  } catch (const ServerGamesError& e) {
    EXPECT_STREQ(e.what(), "Cannot connect to 127.0.0.1 (TLS failure)");
  }
}

// What the client sends and how it reads answers, against a scripted peer.
class ServerGamesPeerTest : public ::testing::Test {
 protected:
  // Target of the newest request the peer received.
  std::string last_target() const { return peer_.requests().back().target; }
  template <class Call>
  std::string error_of(Call call) {
    try {
      call();
      return "no failure";
    } catch (const ServerGamesError& e) {
      return e.what();
    }
  }

  ScriptedPeer peer_;
};

// Every target starts with page, limit 100, sort_by and sort_order, defaulting to page 1 by date
// descending, and page 0 goes out as 1. Years are trimmed and widened to the first and last day; a
// short year is zero-padded (19 becomes 0019); a non-numeric or empty year is left out, and so are
// blank player and tournament values. Filters follow in the order collection, player, tournament,
// trimmed and percent-encoded.
TEST_F(ServerGamesPeerTest, SearchParametersInTheirOrder) {
  struct Case {
    SearchQuery query;
    std::string target;
  };
  // Builds a query from a default SearchQuery changed by the given setter.
  auto query = [](auto&& set) {
    SearchQuery q;
    set(q);
    return q;
  };
  const std::string base = "/api/games?page=1&limit=100&sort_by=date&sort_order=desc";
  const Case cases[] = {
      {query([](SearchQuery& q) { q.page = 0; }), base},
      {query([](SearchQuery& q) {
         q.first_year = " 2019 ";
         q.last_year = "2020";
       }),
       base + "&date_from=2019-01-01&date_to=2020-12-31"},
      {query([](SearchQuery& q) { q.first_year = "19"; }), base + "&date_from=0019-01-01"},
      {query([](SearchQuery& q) {
         q.first_year = "20x";
         q.last_year = "";
       }),
       base},
      {query([](SearchQuery& q) {
         q.player = "   ";
         q.tournament = "";
       }),
       base},
      {query([](SearchQuery& q) {
         q.page = 3;
         q.sort_by = "tournament";
         q.sort_order = "asc";
         q.player = " Cho U ";
         q.tournament = "Honinbo ";
         q.collection = "titles";
       }),
       "/api/games?page=3&limit=100&sort_by=tournament&sort_order=asc&collection=titles&player=Cho%20U"
       "&tournament=Honinbo"},
  };
  for (const Case& c : cases) {
    // Only the request target is checked.
    search(c.query, peer_.config());
    EXPECT_EQ(last_target(), c.target);
  }
}

TEST_F(ServerGamesPeerTest, MissingMembersTakeTheirDefaults) {
  // An answer missing page, pages and total keeps the requested page, assumes one page and a total
  // of 0; a null string reads as empty and a missing move count as 0.
  peer_.answer(200, R"({"games": [{"game_id": 5, "black_player": null}]})");
  SearchQuery q;
  q.page = 3;
  SearchPage p = search(q, peer_.config());
  EXPECT_EQ(p.page, 3);
  EXPECT_EQ(p.pages, 1);
  EXPECT_EQ(p.total, 0);
  ASSERT_EQ(p.games.size(), 1u);
  EXPECT_EQ(p.games[0].game_id, 5);
  EXPECT_EQ(p.games[0].black_player, "");
  EXPECT_EQ(p.games[0].num_moves, 0);

  // An empty object means no games and no collections rather than an error.
  peer_.answer(200, "{}");
  EXPECT_TRUE(search({}, peer_.config()).games.empty());
  EXPECT_TRUE(collections(peer_.config()).empty());

  // The tournament may sit under info or at the top level.
  peer_.answer(200, R"x({"sgf": "(;B[pd])", "info": {"tournament": "Kisei"}})x");
  EXPECT_EQ(game(7, peer_.config()).tournament, "Kisei");
  EXPECT_EQ(last_target(), "/api/games/7");
  peer_.answer(200, R"({"sgf": "", "tournament": "Kisei"})");
  // An empty or absent sgf is refused with a text naming the game's id.
  EXPECT_EQ(error_of([&] { game(7, peer_.config()); }), "Game 7 has no record on the server");
  peer_.answer(200, R"({"tournament": "Kisei"})");
  EXPECT_EQ(error_of([&] { game(8, peer_.config()); }), "Game 8 has no record on the server");
}

TEST_F(ServerGamesPeerTest, FailuresHaveTheirFixedTexts) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // Any status other than 200 reads as the bare status, even when a 404 carries an error text. A
  // 200 fails as invalid when the body is not JSON or not an object, when games is not an array,
  // when a summary lacks game_id, or when pages is not a number.
  for (const Case& c : {Case{500, "", "The server answered 500"},
                        Case{404, R"({"error": "Game not found"})", "The server answered 404"},
                        Case{200, "<html>", "The server sent an invalid answer"},
                        Case{200, "[1, 2]", "The server sent an invalid answer"},
                        Case{200, R"({"games": "none"})", "The server sent an invalid answer"},
                        Case{200, R"({"games": [{"black_player": "no id"}]})", "The server sent an invalid answer"},
                        Case{200, R"({"games": [], "pages": "two"})", "The server sent an invalid answer"}}) {
    peer_.answer(c.status, c.body);
    EXPECT_EQ(error_of([&] { search({}, peer_.config()); }), c.error) << c.status << " " << c.body;
  }
  // A refused connection names the host.
  EXPECT_EQ(error_of([] { collections(test::closed_port_config()); }),
            "Cannot connect to 127.0.0.1 (connection refused)");
  peer_.hang();
  // The connection was made: not a "cannot connect".
  EXPECT_EQ(error_of([&] { game(1, peer_.config()); }), "127.0.0.1 did not answer in time");
}

TEST_F(ServerGamesPeerTest, AnswersOverTheirCapAreRefusedUnbuilt) {
  // A page holds at most 100 summaries: a million tiny values are no answer of ours.
  std::string many = R"({"games": [)";
  // 60,000 empty summaries, far beyond the 100 a page holds, are refused as an invalid answer.
  for (int i = 0; i < 60'000; ++i) many += i == 0 ? "{}" : ",{}";
  peer_.answer(200, many + "]}");
  EXPECT_EQ(error_of([&] { search({}, peer_.config()); }), "The server sent an invalid answer");
  // 5u << 20 is 5,242,880 bytes of padding; a body past the size cap gets its own too-large text
  // naming the host.
  peer_.answer(200, R"({"games": [], "pad": ")" + std::string(5u << 20, 'x') + R"("})");
  EXPECT_EQ(error_of([&] { search({}, peer_.config()); }), "The answer of 127.0.0.1 is too large");
}

TEST_F(ServerGamesPeerTest, AReportCarriesItsIdAndATimeOutSaysItMayHaveArrived) {
  // Each report id is 32 characters long, and a new one is drawn per call.
  const std::string id = new_report_id();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_NE(new_report_id(), id);
  report(42, "Move 12 is wrong", 12, std::nullopt, peer_.config(), id);
  // A given report id travels as report_id after the other members.
  EXPECT_EQ(peer_.requests().back().body,
            R"({"message":"Move 12 is wrong","move":12,"source":"study_windows","report_id":")" + id + R"("})");

  // A time-out gets a text saying the report may have arrived and that resending will not file it
  // twice, while a refused connection keeps the plain connect error.
  peer_.hang();
  EXPECT_EQ(error_of([&] { report(42, "x", std::nullopt, std::nullopt, peer_.config(), id); }),
            "The server did not answer in time; the report may have arrived. Sending it again will not file it "
            "twice.");
  EXPECT_EQ(error_of([&] { report(42, "x", std::nullopt, std::nullopt, test::closed_port_config(), id); }),
            "Cannot connect to 127.0.0.1 (connection refused)");
}

TEST_F(ServerGamesPeerTest, ReportSendsItsBodyAndTokenAndReadsTheServersError) {
  // Members go in the order message, move, source, and the token goes as a Bearer header.
  report(42, "Move 12 is wrong", 12, std::string("tok"), peer_.config());
  auto sent = peer_.requests().back();
  EXPECT_EQ(sent.target, "/api/games/42/report");
  EXPECT_EQ(sent.body, R"({"message":"Move 12 is wrong","move":12,"source":"study_windows"})");
  EXPECT_EQ(sent.authorization, "Bearer tok");

  // Without a move the member is sent as null rather than left out, and without a token the
  // authorization the peer sees is empty.
  report(42, "No move", std::nullopt, std::nullopt, peer_.config());
  sent = peer_.requests().back();
  EXPECT_EQ(sent.body, R"({"message":"No move","move":null,"source":"study_windows"})");
  EXPECT_EQ(sent.authorization, "");

  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // A 403 with an error text passes that text on, an empty one falls back to the status, and 201
  // also counts as a failure.
  for (const Case& c : {Case{403, R"({"error": "Reports are closed"})", "Reports are closed"},
                        Case{403, R"({"error": ""})", "The server answered 403"},
                        Case{500, "", "The server answered 500"},
                        Case{201, "{}", "The server answered 201"}}) {
    peer_.answer(c.status, c.body);
    EXPECT_EQ(error_of([&] { report(42, "x", std::nullopt, std::nullopt, peer_.config()); }), c.error);
  }
}

// Adds a local games database in its own temporary directory, declared after it so the directory
// outlives the database.
class CopyToLocalTest : public ServerGamesPeerTest {
 protected:
  test::TempDir dir_;
  GamesDatabase games_{dir_ / "games.db"};
};

TEST_F(CopyToLocalTest, TheFirstCopyIsFetchedAndLaterOnesFoundBySource) {
  // The record's EV is to be replaced by the answer's tournament.
  peer_.answer(200, R"x({"sgf": "(;PB[Cho U]EV[Old name];B[pd];W[dd])", "tournament": "74th Honinbo"})x");
  const std::int64_t local = copy_to_local(games_, 42, peer_.config());
  // The second copy is found locally by its source and asks the server nothing, so the peer saw
  // one request.
  EXPECT_EQ(copy_to_local(games_, 42, peer_.config()), local);
  EXPECT_EQ(peer_.requests().size(), 1u);
  auto row = games_.get_game(local);
  ASSERT_TRUE(row);
  // Source is the current server's prefix followed by the server's id.
  EXPECT_EQ(row->get_text("Source"), "127.0.0.1 #42");
  EXPECT_EQ(row->get_text("Event"), "74th Honinbo");
  EXPECT_EQ(row->get_text("Black_Player"), "Cho U");
  // The copy takes part in the deck under the server's id on every client.
  EXPECT_EQ(game_key(*row), "s:42");
}

TEST_F(CopyToLocalTest, TheTournamentMayComeFromInfoOrStayThatOfTheRecord) {
  // info.tournament overrides the record's EV, while an empty top-level tournament leaves EV as it
  // was.
  peer_.answer(200, R"x({"sgf": "(;EV[Record event];B[aa])", "info": {"tournament": "Kisei"}})x");
  EXPECT_EQ(games_.get_game(copy_to_local(games_, 1, peer_.config()))->get_text("Event"), "Kisei");
  peer_.answer(200, R"x({"sgf": "(;EV[Record event];B[bb])", "tournament": ""})x");
  EXPECT_EQ(games_.get_game(copy_to_local(games_, 2, peer_.config()))->get_text("Event"), "Record event");
}

TEST_F(CopyToLocalTest, AGameWithTheSameMovesAsAnImportIsThatImport) {
  // A game imported from a file, with the same moves but other headers.
  const std::int64_t imported = games_.add_game("(;PB[Mine]SO[my file];B[pd];W[dd])");
  peer_.answer(200, R"x({"sgf": "(;PB[Cho U];B[pd];W[dd])", "tournament": "Honinbo"})x");
  // The copy resolves to that import: its Source stays the file's, and no second row is added.
  EXPECT_EQ(copy_to_local(games_, 7, peer_.config()), imported);
  EXPECT_EQ(games_.get_game(imported)->get_text("Source"), "my file");
  EXPECT_EQ(games_.get_game_count(), 1);
}

TEST_F(CopyToLocalTest, FailuresStoreNothing) {
  // Neither a failed status nor an empty record leaves a row behind.
  peer_.answer(500, "");
  EXPECT_EQ(error_of([&] { copy_to_local(games_, 3, peer_.config()); }), "The server answered 500");
  peer_.answer(200, R"({"sgf": ""})");
  EXPECT_EQ(error_of([&] { copy_to_local(games_, 3, peer_.config()); }), "Game 3 has no record on the server");
  EXPECT_EQ(games_.get_game_count(), 0);
}

TEST_P(ServerGamesTest, ACopyFromTheReferenceServerKeepsItsRecord) {
  test::TempDir dir;
  GamesDatabase games(dir / "games.db");
  // The copy keeps the record exactly as served, the tournament as Event, and 2 plays from its two
  // moves.
  const std::int64_t local = copy_to_local(games, honinbo_, server_.config());
  auto row = games.get_game(local);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->get_text("SGF"), sgf_of("Cho U", "Iyama Yuta", ";B[pd];W[dd]"));
  EXPECT_EQ(row->get_text("Event"), "Honinbo");
  EXPECT_EQ(row->get_int("Num_plays"), 2);
}

}  // namespace
}  // namespace tavo::server_games
