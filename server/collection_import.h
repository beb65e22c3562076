#pragma once
// Fills a collection of the reference server from SGF files, folders of them and ZIP
// archives. The game summary comes from each record's root properties; the move count is
// that of the main line.
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "server/store/server_store.h"

namespace tavo::server {

struct ImportStats {
  std::size_t imported = 0;
  std::size_t skipped = 0;  // records the collection already held
  std::vector<std::pair<std::string, std::string>> errors;  // (file or member, problem)
};

struct ImportOptions {
  // Records go to the store in batches of this many (or of kBatchBytes of text), each one
  // transaction with its search tables and counts.
  std::size_t batch_games = 10000;
  static constexpr std::size_t kBatchBytes = 64u * 1024 * 1024;
  // Called after each batch the store has committed, with the figures so far.
  std::function<void(const ImportStats&)> committed;
};

// Root facts of a record: PB, BR, PW, WR, RE, DT and EV (as the tournament), escapes
// resolved and blanks trimmed; the number of main-line moves.
GameFacts game_facts(const std::string& sgf);

// Creates or renames the collection, then adds every readable record: files ending in ".sgf"
// (any letter case) directly or inside folders (recursively, in path order) and members of
// ".zip" archives ending in ".sgf". Records are decoded to UTF-8 first (decode_sgf_bytes);
// records no encoding reads or without moves are errors. Records are read and parsed on threads
// of their own while the store writes the batch before. A store's failure ends the import with
// its exception; the batches committed before stay.
ImportStats import_collection(ServerStore& store, const Collection& collection,
                              const std::vector<std::string>& paths, const ImportOptions& options = {});

}  // namespace tavo::server
