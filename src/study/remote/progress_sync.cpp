#include "study/remote/progress_sync.h"

#include <chrono>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "study/core/mistakes.h"
#include "study/remote/secure_server.h"
#include "support/http_client.h"
#include "support/log.h"
#include "support/sqlite_row.h"

namespace tavo::progress_sync {
namespace {

constexpr char kLog[] = "progress_sync";

SyncResult failure(std::string error) {
  SyncResult r;
  r.error = std::move(error);
  log::get(kLog)->info("Sync failed: {}", r.error);
  return r;
}

}  // namespace

SyncResult sync(const std::filesystem::path& study_db, const std::optional<std::string>& token,
                double timeout_seconds, const remote::ServerConfig& server) {
  if (!token || token->empty()) return failure("Not signed in");
  if (!remote::protects_credentials(server)) return failure(remote::INSECURE_SERVER_TEXT);
  try {
    SQLite::Database db(study_db.string(), SQLite::OPEN_READWRITE);
    configure_connection(db);
    MistakeStore store(db);

    const nlohmann::ordered_json sent = store.unsynced();
    const auto timeout = std::chrono::milliseconds(static_cast<long long>(timeout_seconds * 1000));
    http::HttpClient client(server.ca_file);
    const http::Response r = client.post_json(
        server.url("/api/study/progress"), sent.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
        {{"Authorization", "Bearer " + *token}}, http::Timeouts::within(timeout));
    if (!r.answered()) return failure("Cannot connect to the server (" + r.kind() + ")");
    if (r.status != 200) return failure("The server answered " + std::to_string(r.status));
    const auto answer = r.json();
    if (!answer) return failure("The server sent an invalid answer");

    // Marking first: a received record that replaces a local one is then stored as synced,
    // and a record changed here during the request stays unsynced.
    store.mark_synced(sent);
    if (!answer->is_object()) return failure("The server sent an invalid answer");
    SyncResult result;
    result.success = true;
    result.sent = static_cast<std::int64_t>(sent["cards"].size() + sent["games"].size());
    result.changed = store.merge(*answer);
    log::get(kLog)->info("Synced: {} sent, {} cards changed", result.sent, result.changed);
    return result;
  } catch (const std::exception& e) {
    return failure(e.what());
  }
}

}  // namespace tavo::progress_sync
