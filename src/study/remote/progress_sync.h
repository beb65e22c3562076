#pragma once
// Sync of the mistake deck and the studied-game summaries with the signed-in account: sends
// what changed here, marks what the server accepted, merges what it answered.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "study/db/study_database.h"
#include "study/remote/server_config.h"

namespace tavo::progress_sync {

inline constexpr double DEFAULT_TIMEOUT_SECONDS = 20;
// What the study server takes and holds: request bodies up to 4 MiB, 50,000 cards and 20,000
// studied games per account. A request stays below the body limit with room for headers.
inline constexpr std::size_t MAX_REQUEST_BYTES = (4u << 20) - (64u << 10);
inline constexpr std::size_t MAX_CARDS = 50'000;
inline constexpr std::size_t MAX_GAMES = 20'000;
// An answer of a full account is some 20 MB and 700,000 JSON values; far more is not our server.
inline constexpr std::size_t MAX_ANSWER_BYTES = 48u << 20;
inline constexpr std::size_t MAX_ANSWER_VALUES = 2'000'000;

struct SyncResult {
  bool success = false;
  std::int64_t sent = 0;     // card and game records sent
  std::int64_t changed = 0;  // cards the merge added or changed
  std::string error;         // user-facing English text on failure
};

// POST /api/study/progress with the records not yet synced. Opens its own connection to
// `study_db` (so it may run on a worker thread while the interface thread keeps its own)
// and closes it before returning. Never throws: every failure comes back in the result.
// The unsynced records ({"cards": [...], "games": [...]}) in requests of at most
// `max_part_bytes` each (a record larger than that goes alone); always at least one request.
std::vector<nlohmann::ordered_json> split_into_parts(const nlohmann::ordered_json& unsynced,
                                                     std::size_t max_part_bytes);

// Only `owner`'s records are sent, marked and merged: the owner of the account whose token it
// is, read when the sync starts, so that a sync that ends after someone else signed in still
// touches that account's records only.
SyncResult sync(const std::filesystem::path& study_db, const std::optional<std::string>& token,
                double timeout_seconds = DEFAULT_TIMEOUT_SECONDS,
                const remote::ServerConfig& server = remote::current_server(),
                const std::string& owner = OFFLINE_OWNER);

}  // namespace tavo::progress_sync
