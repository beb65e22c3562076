#pragma once
// Sync of the mistake deck and the studied-game summaries with the signed-in account: sends
// what changed here, marks what the server accepted, merges what it answered.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "study/remote/server_config.h"

namespace tavo::progress_sync {

inline constexpr double DEFAULT_TIMEOUT_SECONDS = 20;

struct SyncResult {
  bool success = false;
  std::int64_t sent = 0;     // card and game records sent
  std::int64_t changed = 0;  // cards the merge added or changed
  std::string error;         // user-facing English text on failure
};

// POST /api/study/progress with the records not yet synced. Opens its own connection to
// `study_db` (so it may run on a worker thread while the interface thread keeps its own)
// and closes it before returning. Never throws: every failure comes back in the result.
SyncResult sync(const std::filesystem::path& study_db, const std::optional<std::string>& token,
                double timeout_seconds = DEFAULT_TIMEOUT_SECONDS,
                const remote::ServerConfig& server = remote::current_server());

}  // namespace tavo::progress_sync
