#pragma once
// The games list as a table model: it holds the loaded games and the order in which the
// current filter shows them; the filter and the order themselves are decided in the core.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QAbstractTableModel>

#include "games_db/games_filter.h"

namespace tavo {

class GamesListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // Same order as GameListColumn.
  enum Column { Id, Black, White, Result, Date, Event, Moves, Studied, Best, Last, ColumnCount };
  enum Role {
    // The value the column orders by: qint64 for Id and Moves, the key text otherwise.
    SortRole = Qt::UserRole + 1,
    GameIdRole,
  };

  explicit GamesListModel(QObject* parent = nullptr);

  // Replaces the loaded games (in load order) and shows them under `filter_text` and `order`.
  void set_games(std::vector<GameListEntry> games, const std::string& filter_text, GameListOrder order);
  // Shows the loaded games again under a new filter and order.
  void apply(const std::string& filter_text, GameListOrder order);
  // Replaces the loaded games and shows every one of them in the given order (a server page).
  void show_as_given(std::vector<GameListEntry> games);
  // No games at all.
  void clear();
  // Puts each loaded game's study history in and shows the games again under `filter_text`
  // and `order` (a history column may be the sort column).
  void set_history(const std::unordered_map<std::int64_t, GameHistory>& history, const std::string& filter_text,
                   GameListOrder order);

  // Every loaded game in load order, shown or not.
  const std::vector<GameListEntry>& loaded_games() const { return games_.games(); }
  // The game of a shown row; nothing outside the rows.
  std::optional<std::int64_t> game_id_at(int row) const;
  // The first shown row whose id is `game_id`, or -1.
  int row_of_game(std::int64_t game_id) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  // Headings are the catalogue texts of the column codes, in the current language.
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  GameList games_;
  std::vector<std::size_t> shown_;  // positions in the loaded games, in row order
};

// Id, result, date, moves and the history columns are centred.
bool is_centred_column(int column);

}  // namespace tavo
