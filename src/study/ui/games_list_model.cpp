/*
 * Presents a GameList as a flat Qt table. games_ holds every loaded game in load order, and shown_
 * holds, row by row, the positions in games_ of the games that the current filter and order let
 * through. Each public change of either one is wrapped in beginResetModel/endResetModel, so
 * attached views drop all rows and read them again. Every cell is read through shown_, and the
 * model serves display and tooltip text, alignment, a per-column sort value and the game id, the
 * last two under custom roles.
 */
#include "study/ui/games_list_model.h"

#include <numeric>

#include "study/localization/localization.h"

namespace tavo {
namespace {

// Moves has no case of its own: it and any column number outside the enum fall to the default
// branch.
std::string shown_text(const GameListEntry& g, int column) {
  switch (column) {
    // The history columns take their text from helpers rather than a stored field, so their
    // wording is built when the cell is read.
    case GamesListModel::Studied: return studied_text(g);
    case GamesListModel::Best: return best_text(g);
    case GamesListModel::Last: return g.last;
    case GamesListModel::Id: return g.id_text;
    case GamesListModel::Black: return g.black;
    case GamesListModel::White: return g.white;
    case GamesListModel::Result: return g.result;
    case GamesListModel::Date: return g.date;
    case GamesListModel::Event: return g.event;
    default: return g.moves;
  }
}

// Sort values are separate from the shown text. For example, the players and event order by their
// stored keys, while Date orders by the same text it shows.
QVariant sort_value(const GameListEntry& g, int column) {
  switch (column) {
    case GamesListModel::Id: return QVariant::fromValue<qint64>(g.id);
    case GamesListModel::Black: return QString::fromStdString(g.black_key);
    case GamesListModel::White: return QString::fromStdString(g.white_key);
    case GamesListModel::Result: return QString::fromStdString(g.result_key);
    case GamesListModel::Date: return QString::fromStdString(g.date);
    case GamesListModel::Event: return QString::fromStdString(g.event_key);
    case GamesListModel::Studied: return QVariant::fromValue<qint64>(g.studied);
    case GamesListModel::Best: return g.best;
    case GamesListModel::Last: return QString::fromStdString(g.last);
    // Moves, and any other column, order by the numeric moves_key rather than by the moves text.
    default: return QVariant::fromValue<qint64>(g.moves_key);
  }
}

}  // namespace

// Black, White and Event are the only columns left out, so they are drawn left-aligned.
bool is_centred_column(int column) {
  return column == GamesListModel::Id || column == GamesListModel::Result ||
         column == GamesListModel::Date || column == GamesListModel::Moves || column == GamesListModel::Studied ||
         column == GamesListModel::Best || column == GamesListModel::Last;
}

GamesListModel::GamesListModel(QObject* parent) : QAbstractTableModel(parent) {}

void GamesListModel::set_games(std::vector<GameListEntry> games, const std::string& filter_text,
                               GameListOrder order) {
  beginResetModel();
  // The entries are moved in, so the caller's vector is not copied.
  games_ = GameList(std::move(games));
  // filter_and_sort yields positions into games_, which become the rows in order.
  shown_ = games_.filter_and_sort(filter_text, order);
  endResetModel();
}

void GamesListModel::apply(const std::string& filter_text, GameListOrder order) {
  beginResetModel();
  // Only shown_ changes: the loaded games stay, so refiltering needs no reload.
  shown_ = games_.filter_and_sort(filter_text, order);
  endResetModel();
}

void GamesListModel::show_as_given(std::vector<GameListEntry> games) {
  beginResetModel();
  games_ = GameList(std::move(games));
  // The identity order: with three games, shown_ becomes {0, 1, 2}, and no filter or sort applies.
  shown_.resize(games_.size());
  std::iota(shown_.begin(), shown_.end(), std::size_t{0});
  endResetModel();
}

void GamesListModel::clear() {
  beginResetModel();
  games_ = GameList();
  shown_.clear();
  endResetModel();
}

void GamesListModel::set_history(const std::unordered_map<std::int64_t, GameHistory>& history,
                                 const std::string& filter_text, GameListOrder order) {
  beginResetModel();
  // The history can change both the history columns and the order when one of them is the sort
  // key, so shown_ is rebuilt too.
  games_.set_history(history);
  shown_ = games_.filter_and_sort(filter_text, order);
  endResetModel();
}

std::optional<std::int64_t> GamesListModel::game_id_at(int row) const {
  // Negative rows and rows past the end give nothing instead of indexing out of range.
  if (row < 0 || row >= static_cast<int>(shown_.size())) return std::nullopt;
  return games_.games()[shown_[static_cast<std::size_t>(row)]].id;
}

int GamesListModel::row_of_game(std::int64_t game_id) const {
  // A linear scan over the shown rows only. A game hidden by the filter gives -1, even though it
  // is loaded.
  for (std::size_t row = 0; row < shown_.size(); ++row)
    if (games_.games()[shown_[row]].id == game_id) return static_cast<int>(row);
  return -1;
}

int GamesListModel::rowCount(const QModelIndex& parent) const {
  // A flat table: only the invisible root has rows, and no row has children.
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int GamesListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount;
}

QVariant GamesListModel::data(const QModelIndex& index, int role) const {
  // checkIndex rejects indexes outside rowCount/columnCount or with a parent, so the shown_ lookup
  // below stays in range.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const GameListEntry& g = games_.games()[shown_[static_cast<std::size_t>(index.row())]];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return QString::fromStdString(shown_text(g, index.column()));
    case Qt::TextAlignmentRole:
      // Every cell is vertically centred, and is horizontally centred or left-aligned depending on
      // its column.
      return QVariant::fromValue(Qt::Alignment(Qt::AlignVCenter) |
                                 (is_centred_column(index.column()) ? Qt::AlignHCenter : Qt::AlignLeft));
    case SortRole:
      return sort_value(g, index.column());
    case GameIdRole:
      // The same id for every column of a row, so the view can find the game from any cell.
      return QVariant::fromValue<qint64>(g.id);
    default:
      return {};
  }
}

QVariant GamesListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Vertical headers and out-of-range sections have no data.
  if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
  if (role == Qt::DisplayRole) {
    // The codes are indexed by section, which relies on them being listed in the Column order.
    const std::string_view code = game_list_column_codes()[static_cast<std::size_t>(section)];
    return QString::fromStdString(tavo::tr(std::string(code)));
  }
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
  return {};
}

}  // namespace tavo
