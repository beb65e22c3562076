/*
 * Builds the in-memory games mirror from one database snapshot and answers searches from it.
 * MirrorBuilder takes every game first, then each column's rows in the database's (value, id)
 * order, turning values into ranks through RankCounter, then the answer objects in id order.
 * finish() re-sorts the games into (collection, date, id) order and derives by_date, by_sort, the
 * postings and the summary index from the recorded read orders. A search gets its player and
 * tournament bits from mirror_filter, then calls mirror_page, which narrows by collection and date
 * through mirror_selection and picks one page; kept_page_text writes that page from the stored
 * objects.
 */
#include "server/store/games_mirror.h"

#include <bit>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "server/store/answer_text.h"
#include "server/store/text_fold.h"

namespace tavo::server {

// The first row gets rank 1 because rank_ starts at 0; each later row keeps the previous rank only
// when its kind and value equal the previous row's, so nulls share one rank. For rows null, null,
// 5, 5, "x" the ranks are 1, 1, 2, 2, 3. Ranks rise by one at a time, which column_row relies on
// to spot a new value.
std::int32_t RankCounter::next(int kind, bool is_integer, std::int64_t integer, double real, std::string_view bytes) {
  bool same = rank_ > 0 && kind == kind_;
  if (kind == GamesMirror::kNumber) {
    // As the page's sort: integers exactly, a real against anything as doubles.
    same = same && (is_integer && is_integer_ ? integer == integer_ : real == real_);
    is_integer_ = is_integer;
    integer_ = integer;
    real_ = real;
  } else if (kind == GamesMirror::kText || kind == GamesMirror::kBlob) {
    same = same && bytes == std::string_view(bytes_);
    // bytes_ holds the latest text or blob, which column_row copies when that row opens a new
    // rank.
    bytes_.assign(bytes);
  }
  kind_ = kind;
  if (!same) ++rank_;
  return rank_;
}

MirrorBuilder::MirrorBuilder(std::int64_t changes) : m_(std::make_shared<GamesMirror>()) { m_->changes = changes; }

// Collections get indexes in the order first seen: try_emplace with the map's current size gives a
// new name the next index and leaves an existing one's alone. A game with no collection gets -1
// and so sorts before every named collection.
void MirrorBuilder::add_game(std::int64_t id, const std::string_view* collection) {
  GamesMirror::Game& g = m_->games.emplace_back();
  g.id = id;
  g.collection = -1;
  if (collection != nullptr) {
    g.collection = m_->collections.try_emplace(std::string(*collection), static_cast<std::int32_t>(m_->collections.size()))
                       .first->second;
  }
}

GamesMirror::Game& MirrorBuilder::game(std::int64_t id) {
  // Binary search by id, so the games must already be in id order: begin_column sorts them on its
  // first call, and every add_game has to come before that call.
  const auto it = std::lower_bound(m_->games.begin(), m_->games.end(), id,
                                   [](const GamesMirror::Game& g, std::int64_t at) { return g.id < at; });
  // Every read is of one snapshot, so each holds every game once.
  if (it == m_->games.end() || it->id != id) throw std::runtime_error("The games changed while they were read.");
  return *it;
}

void MirrorBuilder::begin_column(int column) {
  if (column_ < 0) {
    // Only on the first column; later columns find the games still in id order.
    std::sort(m_->games.begin(), m_->games.end(),
              [](const GamesMirror::Game& a, const GamesMirror::Game& b) { return a.id < b.id; });
  }
  column_ = column;
  ranks_ = RankCounter();
  read_order_[column].reserve(m_->games.size());
  // kept_ points at the rank table of the date or of a named column, else stays null, so only
  // those columns keep their values.
  kept_ = column == 0 ? &m_->dates : nullptr;
  for (std::size_t n = 0; n < std::size(GamesMirror::kNamed); ++n) {
    if (GamesMirror::kNamed[n] == column - 1) kept_ = &m_->names[n];
  }
  // A placeholder takes index 0, so the value of rank r lands at index r.
  if (kept_ != nullptr) kept_->emplace_back();
}

void MirrorBuilder::column_row(std::int64_t id, int kind, bool is_integer, std::int64_t integer, double real,
                               std::string_view bytes) {
  const std::int32_t rank = ranks_.next(kind, is_integer, integer, real, bytes);
  GamesMirror::Game& g = game(id);
  (column_ == 0 ? g.date : g.sort[column_ - 1]) = rank;
  // Records the game's index in id order, in the order rows arrive; finish() maps these to final
  // places.
  read_order_[column_].push_back(static_cast<std::int32_t>(&g - m_->games.data()));
  // The rank equals the table's size only on the first row of a new rank: after the placeholder
  // the size is 1, so rank 1 is stored and the size becomes 2; a second row of rank 1 no longer
  // matches.
  if (kept_ != nullptr && static_cast<std::size_t>(rank) == kept_->size()) {
    kept_->push_back({kind, kind == GamesMirror::kText || kind == GamesMirror::kBlob ? ranks_.bytes() : ""});
  }
}

// Records where the summary just appended ends; finish() puts a 0 in front so entries k and k + 1
// bound the k-th object.
void MirrorBuilder::end_summary() { m_->summary_at.push_back(m_->summaries.size()); }

std::shared_ptr<const GamesMirror> MirrorBuilder::finish() {
  GamesMirror& m = *m_;
  for (int c = 0; c < 1 + GamesMirror::kSorts; ++c) {
    // Each column must have given one row per game; any other count means the games differed
    // between reads.
    if (read_order_[c].size() != m.games.size()) throw std::runtime_error("The games changed while they were read.");
  }
  for (std::size_t n = 0; n < std::size(GamesMirror::kNamed); ++n) {
    m.names[n].shrink_to_fit();
    m.folded[n].reserve(m.names[n].size());
    for (const GamesMirror::Value& v : m.names[n]) {
      // Texts and blobs are folded once here, so each search compares against stored folded names.
      m.folded[n].push_back(v.kind >= GamesMirror::kText ? fold_for_search(v.bytes) : std::string());
    }
  }
  m.dates.shrink_to_fit();
  for (std::size_t i = 0; i < m.games.size(); ++i) m.games[i].place = static_cast<std::int32_t>(i);  // id order, for now
  std::sort(m.games.begin(), m.games.end(), [](const GamesMirror::Game& a, const GamesMirror::Game& b) {
    return std::tie(a.collection, a.date, a.id) < std::tie(b.collection, b.date, b.id);
  });
  m.games.shrink_to_fit();
  std::vector<std::int32_t> stored(m.games.size());  // by place in id order
  // stored maps an index in id order to the game's index after the sort, since the read orders
  // hold id-order indexes.
  for (std::size_t i = 0; i < m.games.size(); ++i) stored[static_cast<std::size_t>(m.games[i].place)] = static_cast<std::int32_t>(i);
  m.by_date.resize(m.games.size());
  for (std::size_t i = 0; i < m.by_date.size(); ++i) {
    // The date column was read in (date, id) order, so by_date lists the games in that order, and
    // each game's place becomes its position there.
    m.by_date[i] = stored[static_cast<std::size_t>(read_order_[0][i])];
    m.games[static_cast<std::size_t>(m.by_date[i])].place = static_cast<std::int32_t>(i);
  }
  for (int slot = 0; slot < GamesMirror::kSorts; ++slot) {
    std::vector<std::int32_t>& order = m.by_sort[slot];
    order.resize(m.games.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      // Each sort column's read order is turned into positions in by_date, ready to test against
      // filter bits.
      order[i] = m.games[static_cast<std::size_t>(stored[static_cast<std::size_t>(read_order_[slot + 1][i])])].place;
    }
  }
  for (std::size_t n = 0; n < std::size(GamesMirror::kNamed); ++n) {
    GamesMirror::Postings& p = m.postings[n];
    const int slot = GamesMirror::kNamed[n];
    // A counting sort: rank r's count goes into start[r + 1], the prefix sums turn counts into
    // starts, and filling from by_date keeps each rank's places ascending. With ranks 1 and 2 held
    // by two games and one, start becomes 0, 0, 2, 3.
    p.start.assign(m.names[n].size() + 1, 0);
    for (const GamesMirror::Game& g : m.games) ++p.start[static_cast<std::size_t>(g.sort[slot]) + 1];
    for (std::size_t r = 1; r < p.start.size(); ++r) p.start[r] += p.start[r - 1];
    p.places.resize(m.games.size());
    std::vector<std::int32_t> next(p.start.begin(), p.start.end() - 1);
    for (std::size_t i = 0; i < m.by_date.size(); ++i) {
      const GamesMirror::Game& g = m.games[static_cast<std::size_t>(m.by_date[i])];
      p.places[static_cast<std::size_t>(next[static_cast<std::size_t>(g.sort[slot])]++)] = static_cast<std::int32_t>(i);
    }
  }
  // The answer texts, read in id order in the same snapshot.
  if (m.summary_at.size() != stored.size()) throw std::runtime_error("The games changed while they were read.");
  // The leading 0 makes summary_at one longer than the games.
  m.summary_at.insert(m.summary_at.begin(), 0);
  // Spare capacity is released only when it exceeds an eighth of the size.
  if (m.summaries.capacity() > m.summaries.size() + m.summaries.size() / 8) m.summaries.shrink_to_fit();
  m.summary_of.resize(stored.size());
  // Summaries were read in id order, so the k-th belongs to the game whose id-order index is k.
  for (std::size_t k = 0; k < stored.size(); ++k) m.summary_of[static_cast<std::size_t>(stored[k])] = static_cast<std::int32_t>(k);
  return m_;
}

// Where a sort column's ranks are in a mirrored game; -1 for the id alone, -2 for the date.
int mirror_slot(std::string_view column) {
  if (column == "Game_Date") return -2;
  // A position in this list is the slot in Game::sort that the builder's column 1 + slot fills.
  const char* const columns[GamesMirror::kSorts] = {"Black_Player", "White_Player", "Result", "Tournament", "Num_Moves"};
  for (int i = 0; i < GamesMirror::kSorts; ++i) {
    if (column == columns[i]) return i;
  }
  return -1;
}

namespace {

// Sets the bit of every by_date place holding one of the ranks, on top of the bits passed in, so
// passing the black result gives its union with the white one.
std::vector<std::uint64_t> posted(const GamesMirror& m, std::size_t named, const std::vector<std::int32_t>& ranks,
                                  std::vector<std::uint64_t> bits = {}) {
  bits.resize((m.by_date.size() + 63) / 64);
  const GamesMirror::Postings& p = m.postings[named];
  for (const std::int32_t r : ranks) {
    for (auto i = p.start[static_cast<std::size_t>(r)]; i < p.start[static_cast<std::size_t>(r) + 1]; ++i) {
      const auto place = static_cast<std::size_t>(p.places[static_cast<std::size_t>(i)]);
      bits[place / 64] |= std::uint64_t{1} << (place % 64);
    }
  }
  return bits;
}

}  // namespace

MirrorFilter mirror_filter(const GamesMirror& m, const GameQuery& query, const std::vector<std::int32_t>& blacks,
                           const std::vector<std::int32_t>& whites, const std::vector<std::int32_t>& tournaments) {
  MirrorFilter f;
  if (!query.player.empty()) {
    // When the player's text matches no name the bits stay zero while any is true, so the page is
    // empty rather than unfiltered.
    f.any = true;
    f.bits = posted(m, 1, whites, posted(m, 0, blacks));
  }
  if (!query.tournament.empty()) {
    auto bits = posted(m, 2, tournaments);
    if (f.any) {
      // With both named, a game must match the player and the tournament.
      for (std::size_t w = 0; w < bits.size(); ++w) f.bits[w] &= bits[w];
    } else {
      f.bits = std::move(bits);
    }
    f.any = true;
  }
  return f;
}

MirrorFilter mirror_filter(const GamesMirror& m, const GameQuery& query) {
  std::vector<std::int32_t> blacks, whites, tournaments;
  if (!query.player.empty()) {
    blacks = ranks_holding(m, 0, query.player);
    whites = ranks_holding(m, 1, query.player);
  }
  if (!query.tournament.empty()) tournaments = ranks_holding(m, 2, query.tournament);
  return mirror_filter(m, query, blacks, whites, tournaments);
}

std::vector<std::int32_t> ranks_holding(const GamesMirror& m, std::size_t named, const std::string& text) {
  const std::string folded = fold_for_search(text);
  std::vector<std::int32_t> ranks;
  const std::vector<std::string>& names = m.folded[named];
  // Starts past the placeholder; a name matches when its folded form contains the folded text
  // anywhere.
  for (std::size_t r = 1; r < names.size(); ++r) {
    if (m.names[named][r].kind >= GamesMirror::kText && names[r].find(folded) != std::string::npos) {
      ranks.push_back(static_cast<std::int32_t>(r));
    }
  }
  return ranks;
}

namespace {

// The games of a query's collection and dates. `first`..`last` are places in `games`: the
// collection's run when one is named (every game in it selected), else all games (their dates
// then checked against [lo, hi]). `dated_first`..`dated_last` are the places in `by_date` of the
// date range.
struct MirrorSelection {
  const GamesMirror& m;
  std::int32_t lo = 0, hi = 0;
  std::size_t first = 0, last = 0;
  std::size_t dated_first = 0, dated_last = 0;
  bool any_collection = true;
  // Calls `f` with every selected game, in the order they are stored.
  template <class F>
  void each(F f) const {
    // When a collection is named, first..last is already cut to the date ranks, so no date test is
    // needed.
    for (std::size_t i = first; i < last; ++i) {
      const GamesMirror::Game& g = m.games[i];
      if (!any_collection || (g.date >= lo && g.date <= hi)) f(g);
    }
  }
};

MirrorSelection mirror_selection(const GamesMirror& m, const GameQuery& query) {
  MirrorSelection s{m};
  // A date against a text bound: numbers sort below every text, blobs above.
  auto compare = [](const GamesMirror::Value& v, const std::string& bound) {
    if (v.kind == GamesMirror::kText) return std::string_view(v.bytes).compare(bound);
    return v.kind == GamesMirror::kBlob ? 1 : -1;
  };
  // Ranks run in SQLite's order (null, numbers, texts, blobs): a null date, if any, is rank 1
  // and never matches a bound; each bound cuts the rest in two.
  const auto rank_at = [&m](auto it) { return static_cast<std::int32_t>(it - m.dates.begin()); };
  // Rank 0 is the placeholder, so candidates start at rank 1; without bounds, lo and hi span every
  // rank, nulls included.
  auto lo_it = m.dates.begin() + 1;
  auto hi_it = m.dates.end();
  if (!query.date_from.empty() || !query.date_to.empty()) {
    // With any bound, a null date at rank 1 is stepped past.
    if (lo_it != hi_it && lo_it->kind == GamesMirror::kNull) ++lo_it;
  }
  if (!query.date_from.empty()) {
    lo_it = std::partition_point(lo_it, hi_it, [&](const GamesMirror::Value& v) { return compare(v, query.date_from) < 0; });
  }
  if (!query.date_to.empty()) {
    hi_it = std::partition_point(lo_it, hi_it, [&](const GamesMirror::Value& v) { return compare(v, query.date_to) <= 0; });
  }
  // With ranks placeholder, null, "2001", "2005", "2010" and bounds "2002" and "2008", lo_it lands
  // on index 3 and hi_it on index 4, so lo = hi = 3. An empty range gives hi = lo - 1.
  s.lo = rank_at(lo_it);
  s.hi = rank_at(hi_it) - 1;
  const auto date_of = [&m](std::int32_t place) { return m.games[static_cast<std::size_t>(place)].date; };
  // by_date is sorted by date rank, so the dated range is found by binary search.
  s.dated_first = static_cast<std::size_t>(
      std::partition_point(m.by_date.begin(), m.by_date.end(), [&](std::int32_t p) { return date_of(p) < s.lo; }) -
      m.by_date.begin());
  // max keeps dated_last from falling below dated_first.
  s.dated_last = std::max(s.dated_first, static_cast<std::size_t>(std::partition_point(m.by_date.begin(), m.by_date.end(),
                                                                                       [&](std::int32_t p) {
                                                                                         return date_of(p) <= s.hi;
                                                                                       }) -
                                                                  m.by_date.begin()));
  if (query.collection.empty()) {
    s.last = m.games.size();
    return s;
  }
  s.any_collection = false;
  // A collection absent from the mirror leaves first = last = 0, so nothing is selected.
  if (auto c = m.collections.find(query.collection); c != m.collections.end()) {
    // Games lie in (collection, date, id) order, so the collection's games dated within [lo, hi]
    // form the run between these bounds.
    const auto first = std::lower_bound(m.games.begin(), m.games.end(), std::pair(c->second, s.lo),
                                        [](const GamesMirror::Game& g, std::pair<std::int32_t, std::int32_t> at) {
                                          return std::tie(g.collection, g.date) < std::tie(at.first, at.second);
                                        });
    const auto last = std::upper_bound(first, m.games.end(), std::pair(c->second, s.hi),
                                       [](std::pair<std::int32_t, std::int32_t> at, const GamesMirror::Game& g) {
                                         return std::tie(at.first, at.second) < std::tie(g.collection, g.date);
                                       });
    s.first = static_cast<std::size_t>(first - m.games.begin());
    s.last = static_cast<std::size_t>(last - m.games.begin());
  }
  return s;
}

// (sort rank, id, place in `games`) of a match.
using Key = std::tuple<std::int32_t, std::int64_t, std::int32_t>;

// The places in `games` of keys [offset, offset + limit) in the page's order.
std::vector<std::int32_t> pick_places(std::vector<Key>& keys, std::int64_t offset, std::int64_t limit, bool descending) {
  // Ids are unique, so the place never decides the order.
  const std::vector<std::int64_t> picked = pick_page(
      keys, offset, limit, [descending](const Key& a, const Key& b) { return descending ? b < a : a < b; },
      [](const Key& k) { return std::get<2>(k); });
  return {picked.begin(), picked.end()};
}

}  // namespace

// The games of one page, in the scan's order, and the number of matches, picked from the mirror.
// `slot` is the sort column's place in a game's ranks; -1 sorts by id alone, -2 by date.
MirrorPage mirror_page(const GamesMirror& m, const GameQuery& query, const MirrorFilter& filter, int slot,
                       bool descending, std::int64_t offset, std::int64_t limit) {
  const MirrorSelection s = mirror_selection(m, query);
  MirrorPage page;
  // One past the page's last match in the page's order.
  const auto end = static_cast<std::size_t>(offset + limit);
  if (!filter.any) {
    if (slot == -2 && s.any_collection) {
      // The page is a slice of the date order.
      page.total = static_cast<std::int64_t>(s.dated_last - s.dated_first);
      for (auto i = static_cast<std::size_t>(offset); i < s.dated_last - s.dated_first && i < end; ++i) {
        // Descending counts back from the range's end: with dated places 10 to 19, offset 2 and
        // limit 3 give 17, 16 and 15.
        const std::size_t place = descending ? s.dated_last - 1 - i : s.dated_first + i;
        page.games.push_back(m.by_date[place]);
      }
      return page;
    }
    if (slot == -2) {
      // A collection's run lies in date order already.
      page.total = static_cast<std::int64_t>(s.last - s.first);
      for (auto i = static_cast<std::size_t>(offset); i < s.last - s.first && i < end; ++i) {
        // These are places in games directly, not positions in by_date.
        page.games.push_back(static_cast<std::int32_t>(descending ? s.last - 1 - i : s.first + i));
      }
      return page;
    }
    if (slot < 0) {
      std::vector<Key> keys;
      // Rank 0 in every key leaves the id to decide the order.
      s.each([&](const GamesMirror::Game& g) { keys.emplace_back(0, g.id, static_cast<std::int32_t>(&g - m.games.data())); });
      page.total = static_cast<std::int64_t>(keys.size());
      page.games = pick_places(keys, offset, limit, descending);
      return page;
    }
  }
  // Every condition as one bit per place in date order.
  std::vector<std::uint64_t> bits((m.by_date.size() + 63) / 64, 0);
  // With no filter every bit is allowed.
  const auto allowed = [&filter](std::size_t w) { return filter.any ? filter.bits[w] : ~std::uint64_t{0}; };
  if (s.any_collection) {
    for (std::size_t place = s.dated_first; place < s.dated_last;) {
      const std::size_t w = place / 64;
      const std::size_t to = std::min(s.dated_last, (w + 1) * 64);
      // The bits from place up to to within word w; a full word is written apart because shifting
      // a 64-bit one by 64 is undefined. For place 70 and to 128 that is 58 bits starting at bit
      // 6.
      const std::uint64_t ones = to - place == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << (to - place)) - 1) << (place % 64);
      bits[w] = allowed(w) & ones;
      place = to;
    }
  } else {
    // A collection's games are scattered over by_date, so their bits are set one by one.
    for (std::size_t i = s.first; i < s.last; ++i) {
      const auto place = static_cast<std::size_t>(m.games[i].place);
      bits[place / 64] |= allowed(place / 64) & (std::uint64_t{1} << (place % 64));
    }
  }
  for (const std::uint64_t w : bits) page.total += std::popcount(w);
  const auto game_at = [&m](std::size_t place) { return m.by_date[place]; };
  const auto has = [&bits](std::size_t place) { return ((bits[place / 64] >> (place % 64)) & 1U) != 0; };
  if (slot == -2) {
    // In the page's direction, whole words skipped by their count until the page starts.
    std::int64_t skip = offset;
    for (std::size_t k = 0; k < bits.size() && static_cast<std::int64_t>(page.games.size()) < limit; ++k) {
      const std::size_t w = descending ? bits.size() - 1 - k : k;
      std::uint64_t word = bits[w];
      const int count = std::popcount(word);
      // A word whose count fits in what is left to skip is passed without looking at its bits.
      if (skip >= count) {
        skip -= count;
        continue;
      }
      while (word != 0 && static_cast<std::int64_t>(page.games.size()) < limit) {
        // Descending takes the highest set bit first, ascending the lowest.
        const int bit = descending ? 63 - std::countl_zero(word) : std::countr_zero(word);
        word &= ~(std::uint64_t{1} << bit);
        if (skip > 0) {
          --skip;
          continue;
        }
        page.games.push_back(game_at(w * 64 + static_cast<std::size_t>(bit)));
      }
    }
    return page;
  }
  const std::int64_t places = static_cast<std::int64_t>(m.by_date.size());
  // Walking the sort order costs about (offset + limit) * places / total steps; it is chosen when
  // that is at most eight times the matches, the keys the general path would gather. With a
  // million places, 10,000 matches and offset + limit 50, about 5,000 steps.
  if (slot >= 0 && page.total > 0 && (offset + limit) * places <= 8 * page.total * page.total) {
    // The sort column's order walked until the page is full: about (offset + limit) / share of
    // the games, each a test of one bit.
    const std::vector<std::int32_t>& order = m.by_sort[slot];
    std::int64_t seen = 0;
    for (std::size_t k = 0; k < order.size() && seen < offset + limit; ++k) {
      // Reversing by_sort gives descending (rank, id), the order pick_places gives descending
      // keys.
      const auto place = static_cast<std::size_t>(order[descending ? order.size() - 1 - k : k]);
      // seen counts matches; only those past offset are taken.
      if (has(place) && seen++ >= offset) page.games.push_back(game_at(place));
    }
    return page;
  }
  std::vector<Key> keys;
  keys.reserve(static_cast<std::size_t>(page.total));
  for (std::size_t w = 0; w < bits.size(); ++w) {
    // word &= word - 1 clears the lowest set bit, so each match is visited once, in date order.
    for (std::uint64_t word = bits[w]; word != 0; word &= word - 1) {
      const auto place = w * 64 + static_cast<std::size_t>(std::countr_zero(word));
      const std::int32_t stored = m.by_date[place];
      const GamesMirror::Game& g = m.games[static_cast<std::size_t>(stored)];
      keys.emplace_back(slot < 0 ? 0 : g.sort[slot], g.id, stored);
    }
  }
  page.games = pick_places(keys, offset, limit, descending);
  return page;
}

// A page picked from the mirror: its games' kept objects between the answer's head and tail.
std::string kept_page_text(const GamesMirror& m, const std::vector<std::int32_t>& games, std::int64_t total,
                           std::int64_t page, std::int64_t pages) {
  std::string out = "{\"games\":[";
  out.reserve(32 * 1024);
  for (std::size_t i = 0; i < games.size(); ++i) {
    if (i != 0) out += ',';
    const auto at = static_cast<std::size_t>(m.summary_of[static_cast<std::size_t>(games[i])]);
    // Each object is copied out of summaries through summary_of and summary_at, commas between
    // them.
    out.append(m.summaries, m.summary_at[at], m.summary_at[at + 1] - m.summary_at[at]);
  }
  // The tail closes the array and adds page, pages and total, keeping members in name order after
  // games.
  append_page_tail(out, total, page, pages);
  return out;
}

}  // namespace tavo::server
