#pragma once
// Fills a collection of the reference server from SGF files, folders of them and ZIP
// archives. The game summary comes from each record's root properties; the move count is
// that of the main line.
#include <cstddef>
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

// Root facts of a record: PB, BR, PW, WR, RE, DT and EV (as the tournament), escapes
// resolved and blanks trimmed; the number of main-line moves.
GameFacts game_facts(const std::string& sgf);

// Creates or renames the collection, then adds every readable record: files ending in ".sgf"
// (any letter case) directly or inside folders (recursively, in path order) and members of
// ".zip" archives ending in ".sgf". Records are decoded to UTF-8 first (decode_sgf_bytes);
// records no encoding reads or without moves are errors.
ImportStats import_collection(ServerStore& store, const Collection& collection,
                              const std::vector<std::string>& paths);

}  // namespace tavo::server
