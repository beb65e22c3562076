/*
 * Turns game records into compact searchable entries, keeps them sorted in memory, and mirrors
 * them in a binary side file. index_game replays the study's main line through FastBoard and
 * records setup stones, moves, refusals and captures as 16-bit events, plus per-point bitsets and
 * first-occupation stages. PositionIndex keeps the entries sorted by game id, and find, put and
 * remove all depend on that order. Writers set the side file's header to updating and sync before
 * they touch any record, then write a clean header last, so a reader rejects any file caught
 * mid-write. PositionIndexStore::update compares the database's ids and move hashes with memory,
 * indexes what is new, and then either appends to the side file or rewrites it.
 */
#include "position_search/position_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "games_db/games_db.h"
#include "study/core/static_diagram.h"
#include "support/log.h"

namespace tavo::positions {
namespace {

// Scans each "SZ[" in turn and accepts the first one whose digits are closed by "]". "SZ[13]"
// gives 13, while "SZ[]" or "SZ[19:19]" are passed over in favour of a later occurrence. The value
// < 1000 guard stops the accumulation, so "SZ[12345]" leaves '5' where ']' is expected and is
// skipped as well, and value cannot overflow.
int board_size_of(std::string_view sgf) {
  // The games database's rule: the first "SZ[" followed by digits and "]", else 19.
  for (std::size_t pos = sgf.find("SZ["); pos != std::string_view::npos; pos = sgf.find("SZ[", pos + 1)) {
    std::size_t i = pos + 3;
    int value = 0;
    bool digits = false;
    while (i < sgf.size() && sgf[i] >= '0' && sgf[i] <= '9' && value < 1000) {
      value = value * 10 + (sgf[i] - '0');
      digits = true;
      ++i;
    }
    if (digits && i < sgf.size() && sgf[i] == ']') return value;
  }
  return BOARD_SIZE;
}

// The board model's rules (captures, suicide refused, a stone may replace another, simple ko
// as "the position before the last accepted stone") on a flat array, for indexing speed; the
// search tests compare it with replays through GoBoard.
class FastBoard {
 public:
  // A zero byte is an empty point to every test below: captures write 0 and liberty counting looks
  // for 0.
  FastBoard() { cells_.fill(0); }

  // Writes the stone with no capture, suicide or ko check and leaves the ko record alone, so a
  // setup stone can never be refused.
  void setup(int p, Stone s) { cells_[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(s); }

  // Plays a stone; false when refused (nothing changes). Captured points go to `captured`.
  bool play(int p, Stone s, std::vector<int>& captured) {
    // Marks where this call's captures begin, so a refusal removes only its own entries and keeps
    // anything the caller had already collected.
    const std::size_t first_capture = captured.size();
    // The whole board before the stone is kept for two uses: to undo a refused move, and to become
    // the ko position if the move is accepted.
    before_ = cells_;
    const auto colour = static_cast<std::uint8_t>(s);
    const auto other = static_cast<std::uint8_t>(opponent(s));
    // The point is overwritten whatever it held, which is how a stone can replace another.
    cells_[static_cast<std::size_t>(p)] = colour;
    ++epoch_;  // one epoch for all neighbour groups: a group met twice is examined once
    for (int n : neighbours(p)) {
      // Skips off-board neighbours (-1), points that are not the opponent's, and groups already
      // walked this epoch, because group_liberties marks every stone it walks with epoch_.
      if (n < 0 || cells_[static_cast<std::size_t>(n)] != other || seen_[static_cast<std::size_t>(n)] == epoch_) continue;
      // A group with no liberties is removed at once, so a later neighbour group is judged on a
      // board where the earlier captures have already happened.
      if (group_liberties(n) == 0)
        for (int q : group_) {
          cells_[static_cast<std::size_t>(q)] = 0;
          captured.push_back(q);
        }
    }
    ++epoch_;
    // The move is refused in two cases: the played stone's group has no liberty left after
    // captures (suicide), or the new board equals ko_, the board before the previous accepted
    // stone, which is exactly what an immediate ko recapture would recreate.
    if (group_liberties(p) == 0 || (has_ko_ && cells_ == ko_)) {
      cells_ = before_;
      captured.resize(first_capture);
      return false;
    }
    // Only accepted stones move the ko record; a refused move leaves it alone, so the same
    // recapture stays refused until some other stone is accepted.
    ko_ = before_;
    has_ko_ = true;
    return true;
  }

 private:
  // Returns neighbours in the order left, right, up, down, with -1 for a side that falls off the
  // board; every caller skips -1.
  std::array<int, 4> neighbours(int p) const {
    const int x = p % BOARD_SIZE, y = p / BOARD_SIZE;
    return {x > 0 ? p - 1 : -1, x < BOARD_SIZE - 1 ? p + 1 : -1, y > 0 ? p - BOARD_SIZE : -1,
            y < BOARD_SIZE - 1 ? p + BOARD_SIZE : -1};
  }

  // Walks the group of `start` into group_ (marking it with the current epoch) and counts
  // its distinct liberties.
  int group_liberties(int start) {
    const std::uint8_t colour = cells_[static_cast<std::size_t>(start)];
    group_.clear();
    group_.push_back(start);
    seen_[static_cast<std::size_t>(start)] = epoch_;
    // Liberties use an epoch of their own, so an empty point touching several stones of the group
    // is counted once: a point next to both stones of a pair adds one, not two.
    ++liberty_epoch_;
    int liberties = 0;
    // group_ doubles as the breadth-first queue: newly found stones are appended and walked by
    // index until the queue runs out.
    for (std::size_t i = 0; i < group_.size(); ++i)
      for (int n : neighbours(group_[i])) {
        if (n < 0) continue;
        const auto un = static_cast<std::size_t>(n);
        if (cells_[un] == 0) {
          if (liberty_seen_[un] != liberty_epoch_) {
            liberty_seen_[un] = liberty_epoch_;
            ++liberties;
          }
        } else if (cells_[un] == colour && seen_[un] != epoch_) {
          seen_[un] = epoch_;
          group_.push_back(n);
        }
      }
    return liberties;
  }

  // cells_ is the live board, before_ the board before the latest play attempt, and ko_ the board
  // before the last accepted stone.
  std::array<std::uint8_t, BOARD_POINTS> cells_{}, before_{}, ko_{};
  bool has_ko_ = false;
  // Epoch marks spare the arrays a clear on every walk: a point counts as seen only while its mark
  // equals the current epoch.
  std::array<std::uint32_t, BOARD_POINTS> seen_{}, liberty_seen_{};
  std::uint32_t epoch_ = 0, liberty_epoch_ = 0;
  std::vector<int> group_;
};

// The row is point / BOARD_SIZE and the bit is point % BOARD_SIZE, matching the RowBits layout.
void set_bit(RowBits& bits, int point) { bits[point / BOARD_SIZE] |= 1u << (point % BOARD_SIZE); }

// Parses exactly 16 hex digits of either case, most significant first, so "000000000000001f" gives
// 31. Any other length or any non-hex character gives 0, the same value a game without a hash
// gets.
std::uint64_t hash_number(std::string_view hex) {
  if (hex.size() != 16) return 0;
  std::uint64_t v = 0;
  for (char c : hex) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return 0;
    v = v << 4 | static_cast<std::uint64_t>(d);
  }
  return v;
}

}  // namespace

// Skips leading spaces and tabs, then needs a colour letter followed directly by '+'. " b+R" gives
// Black and "W+0.5" gives White, while "0", "Void" or a lone "B" give Empty.
Stone winner_of_result(std::string_view result) {
  const std::size_t start = result.find_first_not_of(" \t");
  if (start == std::string_view::npos || start + 1 >= result.size() || result[start + 1] != '+') return Stone::Empty;
  const char c = result[start];
  return c == 'B' || c == 'b' ? Stone::Black : c == 'W' || c == 'w' ? Stone::White : Stone::Empty;
}

// Every path returns an entry. A record of another board size comes back with winner and hash set
// but searchable false and no events, so a sync counts it as indexed and does not parse it again.
std::optional<IndexedGame> index_game(std::int64_t game_id, std::string_view sgf, std::string_view result,
                                      std::string_view move_hash) {
  IndexedGame g;
  g.game_id = game_id;
  g.winner = winner_of_result(result);
  g.move_hash = hash_number(move_hash);
  if (board_size_of(sgf) != BOARD_SIZE) return g;
  g.searchable = true;

  // The line the study plays: the first line at every branch, its setup stones, and its
  // passes kept so that the side to play stays right.
  const MainLine line = parse_main_line_with_passes(sgf);
  FastBoard board;
  // Points never reached by a setup stone or an accepted move keep NEVER_OCCUPIED, which in_time
  // reads as "never filled".
  g.first_occupied.fill(NEVER_OCCUPIED);
  // Setup stones are collected in an array first, so a point listed twice keeps its last colour,
  // and their events come out in point order rather than record order.
  std::array<Stone, BOARD_POINTS> setup_stones{};
  for (const MoveRecord& m : line.setup)
    setup_stones[static_cast<std::size_t>(m.y * BOARD_SIZE + m.x)] =
        m.color == StoneColor::BLACK ? Stone::Black : Stone::White;
  for (int p = 0; p < BOARD_POINTS; ++p) {
    const Stone s = setup_stones[static_cast<std::size_t>(p)];
    if (s == Stone::Empty) continue;
    board.setup(p, s);
    // Setup counts as stage 0, the same stage as move 1, since first_stage(0) and first_stage(1)
    // are both 0.
    g.first_occupied[static_cast<std::size_t>(p)] = first_stage(0);
    g.events.push_back(make_event(s == Stone::Black ? EventKind::SetupBlack : EventKind::SetupWhite, p));
    set_bit(s == Stone::Black ? g.ever_black : g.ever_white, p);
  }

  std::vector<int> captured;
  // move counts every move of the line, passes and refused moves included, so stages follow the
  // record's move numbers: move 5 is stage 2.
  int move = 0;
  for (const MoveRecord& m : line.moves) {
    ++move;
    const bool is_black = m.color == StoneColor::BLACK;
    const EventKind played = is_black ? EventKind::BlackMove : EventKind::WhiteMove;
    // A pass is kept as an event so a replay sees the turn change, but it touches neither the
    // board nor the summaries.
    if (is_pass(m)) {
      g.events.push_back(make_event(played, PASS_POINT));
      continue;
    }
    const int p = m.y * BOARD_SIZE + m.x;
    captured.clear();
    // A refused move is recorded with its point so move counting stays aligned with the record,
    // but it sets no colour bit and no stage.
    if (!board.play(p, is_black ? Stone::Black : Stone::White, captured)) {
      g.events.push_back(make_event(is_black ? EventKind::RefusedBlack : EventKind::RefusedWhite, p));
      continue;
    }
    g.events.push_back(make_event(played, p));
    set_bit(is_black ? g.ever_black : g.ever_white, p);
    auto& first = g.first_occupied[static_cast<std::size_t>(p)];
    // Only the first occupation counts. A point refilled after a capture keeps its earlier stage,
    // and the time filters read that stage together with ever_captured.
    if (first == NEVER_OCCUPIED) first = first_stage(move);
    // Capture events directly follow the move that made them; the search applies them before it
    // examines the resulting position.
    for (int c : captured) {
      g.events.push_back(make_event(EventKind::Capture, c));
      set_bit(g.ever_captured, c);
    }
  }
  return g;
}

// Binary search, correct only while games_ stays sorted by game id, which put maintains.
const IndexedGame* PositionIndex::find(std::int64_t game_id) const {
  const auto it = std::lower_bound(games_.begin(), games_.end(), game_id,
                                   [](const IndexedGame& g, std::int64_t id) { return g.game_id < id; });
  return it != games_.end() && it->game_id == game_id ? &*it : nullptr;
}

void PositionIndex::put(IndexedGame game) {
  // Fast path: ids arriving in increasing order, as they do from the side file or an ascending
  // sync, are appended without a search.
  if (games_.empty() || games_.back().game_id < game.game_id) {
    games_.push_back(std::move(game));
    return;
  }
  const auto it = std::lower_bound(games_.begin(), games_.end(), game.game_id,
                                   [](const IndexedGame& g, std::int64_t id) { return g.game_id < id; });
  // An existing id is replaced in place; otherwise inserting at the lower bound keeps the order.
  if (it != games_.end() && it->game_id == game.game_id) *it = std::move(game);
  else games_.insert(it, std::move(game));
}

std::size_t PositionIndex::remove(const std::vector<std::int64_t>& game_ids) {
  // A sorted copy lets each entry be tested by binary search. Ids that are absent from the index
  // or repeated in the list change nothing, and the return counts only entries actually erased.
  std::vector<std::int64_t> ids = game_ids;
  std::sort(ids.begin(), ids.end());
  const std::size_t before = games_.size();
  games_.erase(std::remove_if(games_.begin(), games_.end(),
                              [&](const IndexedGame& g) { return std::binary_search(ids.begin(), ids.end(), g.game_id); }),
               games_.end());
  return before - games_.size();
}

std::size_t PositionIndex::memory_bytes() const {
  // Counts capacities rather than sizes, for the vector and for each events buffer.
  std::size_t bytes = games_.capacity() * sizeof(IndexedGame);
  for (const IndexedGame& g : games_) bytes += g.events.capacity() * sizeof(std::uint16_t);
  return bytes;
}

// ---- side file ----------------------------------------------------------------------------

namespace {

// The eight identifying bytes that open every side file.
constexpr char kMagic[8] = {'T', 'A', 'V', 'O', 'P', 'O', 'S', '1'};
// 3: the games are read along the line the study plays, through every variation's first line.
constexpr std::uint32_t kVersion = 3;
// Header state values; read_index_file refuses any file whose state is kUpdating.
constexpr std::uint32_t kClean = 0;
constexpr std::uint32_t kUpdating = 1;

// Copied raw to and from offset 0; the static_assert pins its size because readers rely on the
// exact byte layout.
struct FileHeader {
  char magic[8];
  std::uint32_t version;
  std::uint32_t state;
  std::uint64_t count;
  std::uint64_t data_end;
};
static_assert(sizeof(FileHeader) == 32);

// Each record is this fixed head copied as raw bytes, followed by event_count 16-bit events. The
// layout therefore follows this build's type sizes and byte order.
struct RecordHead {
  std::int64_t game_id;
  std::uint64_t move_hash;
  std::uint8_t winner;
  std::uint8_t searchable;
  std::uint16_t reserved;
  std::uint32_t event_count;
  RowBits ever_black;
  RowBits ever_white;
  RowBits ever_captured;
  std::array<std::uint8_t, BOARD_POINTS> first_occupied;
  std::uint8_t padding[3];
};

// Owns one file descriptor and closes it on destruction; copying is deleted so the descriptor is
// closed only once.
class Fd {
 public:
  // The 0644 mode takes effect only when the flags include O_CREAT.
  Fd(const std::filesystem::path& file, int flags) : fd_(::open(file.c_str(), flags | O_CLOEXEC, 0644)), file_(file) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Reads errno, so it has to be called right after the failing system call.
  [[noreturn]] void fail(const char* what) const {
    throw std::runtime_error(std::string("cannot ") + what + " the position index " + file_.string() + ": " +
                             std::strerror(errno));
  }
  void write_at(const void* data, std::size_t size, off_t offset) const {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      // pwrite may write less than asked, so the loop continues from where it stopped. It retries
      // on EINTR and treats a zero-byte write as failure so it cannot spin forever.
      const ssize_t n = ::pwrite(fd_, p, size, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("write");
      p += n;
      size -= static_cast<std::size_t>(n);
      offset += n;
    }
  }
  void sync() const {
    if (::fsync(fd_) != 0) fail("write");
  }

 private:
  int fd_;
  std::filesystem::path file_;
};

// Appends one head and its events to out, in the side file's record format.
void append_record(std::string& out, const IndexedGame& g) {
  RecordHead head{};
  head.game_id = g.game_id;
  head.move_hash = g.move_hash;
  head.winner = static_cast<std::uint8_t>(g.winner);
  head.searchable = g.searchable ? 1 : 0;
  head.event_count = static_cast<std::uint32_t>(g.events.size());
  head.ever_black = g.ever_black;
  head.ever_white = g.ever_white;
  head.ever_captured = g.ever_captured;
  head.first_occupied = g.first_occupied;
  out.append(reinterpret_cast<const char*>(&head), sizeof head);
  out.append(reinterpret_cast<const char*>(g.events.data()), g.events.size() * sizeof(std::uint16_t));
}

FileHeader header(std::uint32_t state, std::uint64_t count, std::uint64_t data_end) {
  FileHeader h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kVersion;
  h.state = state;
  h.count = count;
  h.data_end = data_end;
  return h;
}

}  // namespace

// Reads the whole file into memory and accepts it only when magic, version and state are right and
// data_end equals the real file size. That size check rejects both truncated files and files with
// trailing bytes.
std::optional<PositionIndex> read_index_file(const std::filesystem::path& file) {
  Fd fd(file, O_RDONLY);
  if (!fd.ok()) return std::nullopt;
  std::string data;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  FileHeader h;
  if (data.size() < sizeof h) return std::nullopt;
  std::memcpy(&h, data.data(), sizeof h);
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.version != kVersion || h.state != kClean ||
      h.data_end != data.size())
    return std::nullopt;
  PositionIndex index;
  // A count larger than the data could hold even with zero events is refused before reserve, so a
  // corrupt header cannot trigger a huge allocation.
  if (h.count > data.size() / sizeof(RecordHead)) return std::nullopt;
  index.reserve(h.count);
  std::size_t pos = sizeof h;
  std::int64_t last_id = 0;
  for (std::uint64_t i = 0; i < h.count; ++i) {
    RecordHead head;
    if (data.size() - pos < sizeof head) return std::nullopt;
    std::memcpy(&head, data.data() + pos, sizeof head);
    pos += sizeof head;
    const std::size_t bytes = std::size_t{head.event_count} * sizeof(std::uint16_t);
    // Ids must rise strictly, which rejects duplicates and lets put append every record; winner
    // must be one of the three stone values 0 to 2.
    if (data.size() - pos < bytes || (i > 0 && head.game_id <= last_id) || head.winner > 2) return std::nullopt;
    IndexedGame g;
    g.game_id = last_id = head.game_id;
    g.move_hash = head.move_hash;
    g.winner = static_cast<Stone>(head.winner);
    g.searchable = head.searchable != 0;
    g.ever_black = head.ever_black;
    g.ever_white = head.ever_white;
    g.ever_captured = head.ever_captured;
    g.first_occupied = head.first_occupied;
    g.events.resize(head.event_count);
    std::memcpy(g.events.data(), data.data() + pos, bytes);
    pos += bytes;
    // Event points above PASS_POINT still fit in nine bits but name no board point, so such a file
    // is rejected.
    for (std::uint16_t e : g.events)
      if (event_point(e) > PASS_POINT) return std::nullopt;
    index.put(std::move(g));
  }
  // Bytes left over after the last record mean the header's count was wrong.
  if (pos != data.size()) return std::nullopt;
  return index;
}

void write_index_file(const std::filesystem::path& file, const PositionIndex& index) {
  // Opened without O_TRUNC; the ftruncate below cuts off any tail left over from a longer earlier
  // file.
  Fd fd(file, O_WRONLY | O_CREAT);
  if (!fd.ok()) fd.fail("open");
  // The mark goes down first, so a crash anywhere below leaves a file the next load rebuilds.
  FileHeader h = header(kUpdating, 0, 0);
  fd.write_at(&h, sizeof h, 0);
  // This sync puts the updating mark on disk before any record byte changes.
  fd.sync();
  std::string chunk;
  off_t offset = sizeof h;
  for (const IndexedGame& g : index.games()) {
    append_record(chunk, g);
    // Records are buffered and flushed in pieces of at least 1 MiB, so memory use stays bounded
    // for large indexes.
    if (chunk.size() >= (1u << 20)) {
      fd.write_at(chunk.data(), chunk.size(), offset);
      offset += static_cast<off_t>(chunk.size());
      chunk.clear();
    }
  }
  fd.write_at(chunk.data(), chunk.size(), offset);
  offset += static_cast<off_t>(chunk.size());
  if (::ftruncate(fd.get(), offset) != 0) fd.fail("write");
  // The records are synced before the clean header is written, so the header never claims data
  // that is not yet on disk.
  fd.sync();
  h = header(kClean, index.size(), static_cast<std::uint64_t>(offset));
  fd.write_at(&h, sizeof h, 0);
  fd.sync();
}

void mark_index_file_updating(const std::filesystem::path& file) {
  Fd fd(file, O_WRONLY);
  if (!fd.ok()) fd.fail("open");
  const std::uint32_t state = kUpdating;
  // Rewrites only the 4-byte state field; the rest of the header stays as it was.
  fd.write_at(&state, sizeof state, offsetof(FileHeader, state));
  fd.sync();
}

namespace {

// Appends records to a clean side file that holds exactly `before` records.
void append_index_file(const std::filesystem::path& file, std::uint64_t before, const std::vector<const IndexedGame*>& added) {
  Fd fd(file, O_RDWR);
  if (!fd.ok()) fd.fail("open");
  FileHeader h;
  // Refuses to go on unless the file is clean and holds exactly `before` records, so the new
  // records land right after the ones memory believes are there.
  if (::pread(fd.get(), &h, sizeof h, 0) != static_cast<ssize_t>(sizeof h) ||
      std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.state != kClean || h.count != before)
    throw std::runtime_error("the position index " + file.string() + " changed on disk");
  const std::uint32_t updating = kUpdating;
  fd.write_at(&updating, sizeof updating, offsetof(FileHeader, state));
  fd.sync();
  std::string chunk;
  for (const IndexedGame* g : added) append_record(chunk, *g);
  // The new records go at data_end, overwriting nothing valid; the header's count and data_end
  // change only after these bytes are synced.
  fd.write_at(chunk.data(), chunk.size(), static_cast<off_t>(h.data_end));
  fd.sync();
  h = header(kClean, before + added.size(), h.data_end + chunk.size());
  fd.write_at(&h, sizeof h, 0);
  fd.sync();
}

}  // namespace

std::filesystem::path index_file_for(const std::filesystem::path& games_db_file) {
  // The suffix is added to the whole name, so "games.db" gives "games.db.positions".
  std::filesystem::path p = games_db_file;
  p += ".positions";
  return p;
}

PositionIndexStore::PositionIndexStore(std::filesystem::path file) : file_(std::move(file)) {}

SyncReport PositionIndexStore::sync(GamesDatabase& db, const IndexProgress& progress) {
  return update(db, false, progress);
}

SyncReport PositionIndexStore::rebuild(GamesDatabase& db, const IndexProgress& progress) {
  return update(db, true, progress);
}

SyncReport PositionIndexStore::update(GamesDatabase& db, bool from_scratch, const IndexProgress& progress) {
  SyncReport report;
  // Only the first call reads the side file; later syncs work from memory and rely on
  // file_matches_ for the state of the file.
  if (!loaded_ && !from_scratch) {
    if (auto stored = read_index_file(file_)) {
      index_ = std::move(*stored);
      file_matches_ = true;
    } else {
      from_scratch = true;
      // A missing file is rebuilt silently; only a file that exists but cannot be used is logged.
      if (std::filesystem::exists(file_))
        log::get("position_index")->warn("rebuilding the unusable position index {}", file_.string());
    }
  }
  loaded_ = true;
  if (from_scratch) {
    index_.clear();
    file_matches_ = false;
    report.rebuilt = true;
  }

  SQLite::Database& conn = *db.conn;
  std::vector<std::int64_t> ids;
  {
    // Unordered, so SQLite reads a small covering index rather than every record.
    SQLite::Statement q(conn, "SELECT Game_ID FROM Games");
    while (q.executeStep()) ids.push_back(q.getColumn(0).getInt64());
    std::sort(ids.begin(), ids.end());
  }
  // NULL hashes are left out of this map and read as 0, the same value index_game stores for a
  // game without a hash, so such games never look changed.
  std::unordered_map<std::int64_t, std::uint64_t> hashes;
  {
    SQLite::Statement q(conn, "SELECT Game_ID, Hash FROM Games WHERE Hash IS NOT NULL");
    while (q.executeStep()) hashes.emplace(q.getColumn(0).getInt64(), hash_number(q.getColumn(1).getString()));
  }
  const auto stored_hash = [&](std::int64_t id) {
    const auto it = hashes.find(id);
    return it == hashes.end() ? 0 : it->second;
  };

  std::vector<std::int64_t> removed;
  for (const IndexedGame& g : index_.games())
    if (!std::binary_search(ids.begin(), ids.end(), g.game_id) || g.move_hash != stored_hash(g.game_id))
      removed.push_back(g.game_id);
  const std::size_t changed_or_gone = index_.remove(removed);
  std::vector<std::int64_t> added;
  // added stays in ascending id order because ids was sorted.
  for (std::int64_t id : ids)
    if (!index_.contains(id)) added.push_back(id);
  report.removed = static_cast<int>(changed_or_gone);

  const std::uint64_t count_before_adding = index_.size();
  bool stopped = false;
  {
    SQLite::Statement q(conn, "SELECT SGF, Result, Hash FROM Games WHERE Game_ID = ?");
    std::int64_t done = 0;
    for (std::int64_t id : added) {
      // Progress is reported before games 0, 256, 512 and so on; a false answer stops the build
      // before that game is indexed.
      if (progress && done % 256 == 0 && !progress(done, static_cast<std::int64_t>(added.size()))) {
        stopped = true;
        break;
      }
      q.reset();
      q.bind(1, id);
      if (q.executeStep()) {
        const std::string sgf = q.getColumn(0).getString();
        const std::string result = q.getColumn(1).getString();
        const std::string hash = q.getColumn(2).getString();
        if (auto g = index_game(id, sgf, result, hash)) {
          index_.put(std::move(*g));
          ++report.added;
        }
      }
      ++done;
    }
    // One last call reports done equal to the total when the build ran to the end.
    if (progress && !stopped) progress(done, static_cast<std::int64_t>(added.size()));
  }
  if (stopped) {
    // The side file no longer matches memory; the next sync finishes and writes it.
    file_matches_ = false;
    return report;
  }
  // Nothing is written when the file already matched and nothing changed.
  if (file_matches_ && report.removed == 0 && report.added == 0) return report;

  try {
    // Appending is enough only when nothing was removed and the file held exactly the index as it
    // was before this sync; any removal forces a full rewrite.
    if (file_matches_ && report.removed == 0) {
      std::vector<const IndexedGame*> new_games;
      for (std::int64_t id : added)
        if (const IndexedGame* g = index_.find(id)) new_games.push_back(g);
      append_index_file(file_, count_before_adding, new_games);
    } else {
      write_index_file(file_, index_);
    }
    file_matches_ = true;
  } catch (const std::exception& e) {
    // On a write failure the in-memory index is still complete; clearing file_matches_ makes the
    // next sync rewrite the whole file.
    file_matches_ = false;
    report.save_error = e.what();
    log::get("position_index")->warn("{}", e.what());
  }
  return report;
}

}  // namespace tavo::positions
