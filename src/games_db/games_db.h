#pragma once
// The games database: SGF records with the metadata the games list shows, the main line as a
// move string, and the move hash that names a game across devices and refuses duplicates.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "support/db_failure.h"
#include "support/sqlite_row.h"

namespace SQLite {
class Statement;
}

namespace tavo {

// A game whose move hash is already stored. what() is "DUPLICATE_FOUND:<id of the stored game>".
class DuplicateGameError : public std::runtime_error {
 public:
  explicit DuplicateGameError(std::int64_t existing_id);
  std::int64_t existing_id() const { return existing_id_; }

 private:
  std::int64_t existing_id_;
};

// A file that cannot be read (missing, unreadable, a folder) or written.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bytes that are not valid UTF-8 (nor text in another encoding the record names or that
// detection finds).
class TextDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Column name to value, for extra fields of an insert and the fields of an update.
using GameFields = std::map<std::string, Value>;

// Filters of search_games; an empty filter adds no condition.
struct GameSearchFilters {
  std::string player{};  // black or white; when set, black_player and white_player are ignored
  std::string black_player{};
  std::string white_player{};
  std::string event{};
  std::string date_from{};  // Game_Date >= date_from, compared as text
  std::string date_to{};
  std::string result{};  // exact match
};

struct ImportErrorEntry {
  std::string name;  // member or file name, or "ZIP file" when the archive itself failed
  std::string message;
  bool unreadable = false;  // the file itself could not be read (FileError)
  bool operator==(const ImportErrorEntry&) const = default;
};

struct ImportStats {
  int total = 0;
  int imported = 0;
  int duplicates = 0;
  std::vector<ImportErrorEntry> errors;
  bool cancelled = false;  // stopped by the progress callback
  // Set when a write failed in a way that would fail every later record too (a full disk, a
  // disk error, a read-only or damaged file): the import stopped there, keeping what it had
  // committed. `left` records were not tried (the failed one among them).
  DbFailure stopped = DbFailure::None;
  std::string stop_message{};
  int left = 0;
};

// Called before each member: (number from 1, total, member name). It may throw
// ImportCancelled to stop the import before that member.
using ImportProgress = std::function<void(int, int, const std::string&)>;

// Thrown by an ImportProgress to stop: what was imported before stays committed.
struct ImportCancelled {};

// A record ready to insert: metadata, move string, hash, move count, extra fields and the SGF,
// as the values of GamesDatabase::insert_columns() in order (null where nothing is set).
struct PreparedGame {
  std::vector<Value> values;
  std::string hash;          // the move hash, kept apart from any extra Hash field
  GameFields other_columns;  // extra fields of columns outside insert_columns(), rarely any
};

struct PlayerCount {
  std::string name;
  std::int64_t count = 0;
  bool operator==(const PlayerCount&) const = default;
};

struct GamesStatistics {
  std::int64_t total_games = 0;
  std::map<std::int64_t, std::int64_t> by_board_size;
  std::map<std::string, std::int64_t> by_result;  // rows without a result left out
  std::vector<PlayerCount> top_black_players;     // at most 10, most games first
  std::vector<PlayerCount> top_white_players;
};

// {"total_games", "by_board_size", "by_result", "top_black_players": [{"Black_Player", "count"}],
//  "top_white_players": [{"White_Player", "count"}]}
nlohmann::json statistics_to_json(const GamesStatistics& stats);

// The columns of Games in table order.
const std::vector<std::string>& games_columns();

// A game row as a JSON object with its columns in table order (unknown columns after them).
nlohmann::ordered_json game_to_json(const Row& game);

// One connection from construction to close(); the destructor closes it, so a scoped object
// is connected for exactly its scope. Use it only on the thread that created it.
class GamesDatabase {
 public:
  static constexpr std::uint64_t kMaxZipMemberBytes = 64ull * 1024 * 1024;
  static constexpr int kHashedMoves = 100;
  // A ZIP import commits after this many members or this many bytes of records.
  static constexpr std::size_t kImportBatchGames = 2000;
  static constexpr std::uint64_t kImportBatchBytes = 32ull * 1024 * 1024;

  // Opens (creating parent folders and the file when missing) and creates or upgrades the
  // Games table. Without a path: go_games.db in the layer's own folder. Throws
  // SQLite::Exception when the file is not a usable database.
  explicit GamesDatabase(std::optional<std::filesystem::path> path = std::nullopt);
  // Opens the file only to read it (open_read_only): nothing is created, upgraded or written,
  // and every write throws SQLite::Exception (SQLITE_READONLY). A missing file reads as empty.
  struct ReadOnly {};
  GamesDatabase(std::filesystem::path path, ReadOnly);
  bool read_only() const { return read_only_; }
  ~GamesDatabase();
  GamesDatabase(const GamesDatabase&) = delete;
  GamesDatabase& operator=(const GamesDatabase&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Opens the connection when it is closed.
  void connect();
  // Closes the connection when it is open; idempotent. Other operations then throw.
  void close();
  bool is_open() const { return conn != nullptr; }

  // Root properties read by plain text search; Board_Size always present.
  static Row extract_sgf_metadata(std::string_view sgf);
  // The main line as ";B[pd];W[dd]..." (exact rules shared with every client of an account).
  static std::string extract_main_line(std::string_view sgf);
  // First 16 hex digits of SHA-256 over the first 100 moves; "" for an empty move string.
  static std::string generate_move_hash(std::string_view move_string);
  static int count_moves_in_sgf(std::string_view sgf);

  // The stored game with this hash and the lowest id; nothing for an empty hash.
  std::optional<Row> find_duplicate_by_hash(const std::string& hash);

  // Inserts the record and commits. Extra fields replace extracted ones. Throws
  // DuplicateGameError unless the check is skipped, std::invalid_argument for a name that is
  // not a column of Games.
  std::int64_t add_game(const std::string& sgf, bool skip_duplicate_check = false,
                        const GameFields& extra_fields = {});
  // The two halves of add_game: the first needs no connection (any thread may run it).
  static PreparedGame prepare_game(std::string sgf, const GameFields& extra_fields = {});
  std::int64_t insert_game(const PreparedGame& game, bool skip_duplicate_check = false);
  // The columns every insert names: all but Game_ID and the two time stamps SQLite fills, none
  // of them with a default that a null would replace.
  static const std::vector<std::string>& insert_columns();
  std::optional<Row> get_game(std::int64_t game_id);
  // Also sets Date_Modified to the local time; false at once when `fields` is empty.
  bool update_game(std::int64_t game_id, const GameFields& fields);
  bool delete_game(std::int64_t game_id);

  // An unknown sort column means Date_Added; an order other than asc/desc (any case) means DESC.
  // Rows of the same sort value come in Game_ID order of the same direction.
  std::vector<Row> search_games(const GameSearchFilters& filters, const std::string& sort_by = "Date_Added",
                                const std::string& sort_order = "DESC", std::int64_t limit = 100,
                                std::int64_t offset = 0);
  std::vector<Row> get_all_games(std::int64_t limit = 700, std::int64_t offset = 0,
                                 const std::string& sort_by = "Date_Added",
                                 const std::string& sort_order = "DESC");
  std::int64_t get_game_count();

  // Adds the file's text, decoded to UTF-8 (decode_sgf_bytes), with Source = its base name. Throws FileError, TextDecodeError,
  // DuplicateGameError or a database error.
  std::int64_t import_sgf_file(const std::filesystem::path& file, bool skip_duplicate_check = false);
  // Adds every *.sgf member (any case, subfolders too) with Source = "ZIP: <archive> / <member>",
  // committed in batches before it returns. A bad archive or member becomes an entry of
  // `errors`; members declaring more than kMaxZipMemberBytes are refused unread. Members are
  // read and parsed on reading threads a bounded distance ahead of the inserts.
  ImportStats import_zip_file(const std::filesystem::path& archive, const ImportProgress& progress = {},
                              bool skip_duplicate_check = false);
  // Adds the files in order as import_zip_file adds members (batches, reading threads,
  // progress with the base name), with Source = the base name when `source_from_file_name`,
  // else the record's own SO. A file that cannot be read is an error entry marked unreadable.
  ImportStats import_sgf_files(const std::vector<std::filesystem::path>& files, const ImportProgress& progress = {},
                               bool skip_duplicate_check = false, bool source_from_file_name = true);
  // Writes the stored SGF text; false when the game is missing or has no SGF.
  bool export_sgf_file(std::int64_t game_id, const std::filesystem::path& out);

  GamesStatistics get_statistics();

  // The open connection (null while closed), for direct queries by Source or Hash.
  std::unique_ptr<SQLite::Database> conn;

 private:
  SQLite::Database& db();
  void create_or_upgrade();
  SQLite::Statement& cached(const std::string& sql);
  SQLite::Statement& ready(std::unique_ptr<SQLite::Statement>& slot, const std::string& sql);
  std::optional<std::int64_t> duplicate_id(const std::string& hash);

  std::filesystem::path path_;
  bool read_only_ = false;
  std::map<std::string, std::unique_ptr<SQLite::Statement>> statements_;
  // Kept apart from statements_: an import runs them once per record.
  std::unique_ptr<SQLite::Statement> insert_;
  std::unique_ptr<SQLite::Statement> duplicate_;
};

// The default file of a GamesDatabase opened without a path.
std::filesystem::path default_games_db_file();

// Offset of the ";" that opens the first game tree (the first "(" followed by ";", blanks
// allowed between them), or npos.
std::size_t sgf_tree_start(std::string_view sgf);

// Throws TextDecodeError naming the first offending byte when `bytes` is not valid UTF-8.
void check_utf8(std::string_view bytes);

}  // namespace tavo
