/*
 * Checks GamesListModel against entries built from database rows: Qt's model tester watches it
 * through set_games, apply, show_as_given and clear; rows follow the filter and sort order handed
 * to apply while loaded_games keeps every game; cells give display texts and raw sort values;
 * headings come from the localization catalogue.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include "study/localization/localization.h"
#include "study/ui/games_list_model.h"

namespace tavo {
namespace {

// A null black name or a missing move count leaves an empty Value, which is how the tests make
// games with missing fields; white is always "White <id>".
GameListEntry game(std::int64_t id, const char* black, std::optional<std::int64_t> moves) {
  Row r;
  r.set("Game_ID", id);
  r.set("Black_Player", black ? Value{std::string(black)} : Value{});
  r.set("White_Player", std::string("White ") + std::to_string(id));
  r.set("Num_plays", moves ? Value{*moves} : Value{});
  return make_game_list_entry(r);
}

std::vector<GameListEntry> three_games() {
  // Game 40 lacks both black and moves; "abe" in lower case against "Cho" shows that sorting by
  // black ignores case.
  return {game(5, "Cho", 120), game(40, nullptr, std::nullopt), game(12, "abe", 7)};
}

TEST(GamesListModelTest, StaysConsistentThroughEveryChange) {
  GamesListModel model;
  // In Fatal mode the tester stops the test at the first inconsistency the model signals.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.set_games(three_games(), "", {});
  model.apply("white 1", {GameListColumn::Black, true});
  model.apply("", {GameListColumn::Moves, false});
  model.show_as_given(three_games());
  model.clear();
  EXPECT_EQ(model.rowCount(), 0);
}

TEST(GamesListModelTest, RowsFollowTheFilterAndOrderOfTheCore) {
  GamesListModel model;
  // With {Id, false} the rows come as 5, 12, 40, so false gives ascending order; row 3 lies past
  // the end and gives nullopt.
  model.set_games(three_games(), "", {GameListColumn::Id, false});
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.columnCount(), GamesListModel::ColumnCount);
  EXPECT_EQ(model.game_id_at(0), 5);
  EXPECT_EQ(model.game_id_at(2), 40);
  EXPECT_EQ(model.game_id_at(3), std::nullopt);

  // Sort values are lower-cased, so black sorts "", "abe", "cho": games 40, 12, 5.
  model.apply("", {GameListColumn::Black, false});  // missing black sorts as empty text
  EXPECT_EQ(model.game_id_at(0), 40);
  EXPECT_EQ(model.game_id_at(1), 12);
  EXPECT_EQ(model.row_of_game(5), 2);

  // Filtering keeps one row and row_of_game gives -1 for a game filtered out, while loaded_games
  // still holds all three.
  model.apply("12", {GameListColumn::Id, false});
  EXPECT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.row_of_game(5), -1);
  EXPECT_EQ(model.loaded_games().size(), 3u);

  // The entries keep the order given, 5, 40, 12, so row 1 is game 40.
  model.show_as_given(three_games());  // a server page: its own order, no filter
  EXPECT_EQ(model.game_id_at(1), 40);
}

TEST(GamesListModelTest, ShowsTextsAndGivesRawSortValues) {
  GamesListModel model;
  model.set_games(three_games(), "", {GameListColumn::Id, false});
  auto cell = [&](int row, int column, int role) { return model.data(model.index(row, column), role); };
  const int missing = model.row_of_game(40);
  EXPECT_EQ(cell(missing, GamesListModel::Black, Qt::DisplayRole).toString(), "Unknown");
  EXPECT_EQ(cell(missing, GamesListModel::Moves, Qt::DisplayRole).toString(), "");
  // A missing black shows "Unknown" but sorts as empty text, and a missing move count shows
  // nothing.
  EXPECT_EQ(cell(missing, GamesListModel::Black, GamesListModel::SortRole).toString(), "");

  const int cho = model.row_of_game(5);
  const QVariant id = cell(cho, GamesListModel::Id, GamesListModel::SortRole);
  // Sort values keep their raw type, so the id compares as a number, not as text.
  EXPECT_EQ(id.typeId(), QMetaType::LongLong);
  EXPECT_EQ(id.toLongLong(), 5);
  EXPECT_EQ(cell(cho, GamesListModel::Moves, GamesListModel::SortRole).toLongLong(), 120);
  EXPECT_EQ(cell(cho, GamesListModel::Black, GamesListModel::SortRole).toString(), "cho");
  EXPECT_EQ(cell(cho, GamesListModel::Black, Qt::DisplayRole).toString(), "Cho");
  EXPECT_EQ(cell(cho, GamesListModel::Event, GamesListModel::GameIdRole).toLongLong(), 5);

  const struct {
    int column;
    bool centred;
  } alignments[] = {{GamesListModel::Id, true},      {GamesListModel::Black, false},
                    {GamesListModel::White, false},  {GamesListModel::Result, true},
                    {GamesListModel::Date, true},    {GamesListModel::Event, false},
                    {GamesListModel::Moves, true}};
  // Id, result, date and moves are centred; names and event are not.
  for (const auto& a : alignments) {
    const auto align = cell(cho, a.column, Qt::TextAlignmentRole).value<Qt::Alignment>();
    EXPECT_EQ(bool(align & Qt::AlignHCenter), a.centred) << "column " << a.column;
  }
}

TEST(GamesListModelTest, HeadingsComeFromTheCatalogue) {
  GamesListModel model;
  // The language is switched on the same model, so headings are read from the catalogue at each
  // call; the test ends in English.
  Localization::set_language("uk");
  EXPECT_EQ(model.headerData(GamesListModel::Black, Qt::Horizontal).toString(), "Чорні");
  Localization::set_language("en");
  const char* expected[] = {"ID", "Black", "White", "Result", "Date", "Event", "Moves", "Studied", "Best", "Last"};
  for (int c = 0; c < GamesListModel::ColumnCount; ++c)
    EXPECT_EQ(model.headerData(c, Qt::Horizontal).toString().toStdString(), expected[c]);
}

}  // namespace
}  // namespace tavo
