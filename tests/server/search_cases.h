#pragma once
// Games and searches that every store must answer as the scan the server answered searches by
// before its indexes (SqliteStore::search_by_scan of the same games).
#include <cstdint>
#include <string>

#include "server/store/server_store.h"
#include "server/store/sqlite/sqlite_store.h"

namespace tavo::test {

server::GameFacts facts(const std::string& black, const std::string& white, const std::string& tournament,
                        const std::string& date, std::int64_t moves);

// Eight games where case rules matter (Latin and Cyrillic names in several cases, CJK), put in
// two collections "a" and "b", one at a time and in a batch.
void fill(server::ServerStore& store);

// Searches of every kind on `store`, compared with the scan of the same games in `scan`.
void expect_answers_as_the_scan(server::ServerStore& store, server::SqliteStore& scan);

// The total of a search by player (and tournament).
std::int64_t total(server::ServerStore& store, const std::string& player, const std::string& tournament = "");

// The answers of fill()'s games are not vacuous: letters fold in every script.
void expect_case_rules(server::ServerStore& store);

}  // namespace tavo::test
