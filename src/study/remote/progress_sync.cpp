#include "study/remote/progress_sync.h"

#include <chrono>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "study/core/mistakes.h"
#include "study/localization/localization.h"
#include "study/remote/secure_server.h"
#include "support/http_client.h"
#include "support/log.h"
#include "support/sqlite_row.h"

namespace tavo::progress_sync {
namespace {

constexpr char kLog[] = "progress_sync";
using ojson = nlohmann::ordered_json;

SyncResult failure(std::string error) {
  SyncResult r;
  r.error = std::move(error);
  log::get(kLog)->info("Sync failed: {}", r.error);
  return r;
}

std::string dump(const ojson& j) { return j.dump(-1, ' ', false, ojson::error_handler_t::replace); }

// Size of `part` once one more record of `record_bytes` joins it (a comma included).
std::size_t with_record(std::size_t part_bytes, std::size_t record_bytes) { return part_bytes + record_bytes + 1; }

}  // namespace

std::vector<ojson> split_into_parts(const ojson& unsynced, std::size_t max_part_bytes) {
  const ojson empty = ojson::array();
  const auto list = [&](const char* name) -> const ojson& {
    auto it = unsynced.find(name);
    return it != unsynced.end() && it->is_array() ? *it : empty;
  };
  const std::size_t frame = dump(ojson{{"cards", ojson::array()}, {"games", ojson::array()}}).size();
  std::vector<ojson> parts;
  ojson part{{"cards", ojson::array()}, {"games", ojson::array()}};
  std::size_t bytes = frame;
  bool has_records = false;
  for (const char* name : {"cards", "games"}) {
    for (const ojson& record : list(name)) {
      const std::size_t size = dump(record).size();
      if (has_records && with_record(bytes, size) > max_part_bytes) {
        parts.push_back(std::move(part));
        part = ojson{{"cards", ojson::array()}, {"games", ojson::array()}};
        bytes = frame;
      }
      part[name].push_back(record);
      bytes = with_record(bytes, size);
      has_records = true;
    }
  }
  parts.push_back(std::move(part));  // also the one empty request that only fetches
  return parts;
}

SyncResult sync(const std::filesystem::path& study_db, const std::optional<std::string>& token,
                double timeout_seconds, const remote::ServerConfig& server, const std::string& owner) {
  if (!token || token->empty()) return failure(tr("sync_not_signed_in"));
  if (!remote::protects_credentials(server)) return failure(remote::insecure_server_text());
  try {
    SQLite::Database db(study_db.string(), SQLite::OPEN_READWRITE);
    configure_connection(db);
    db.exec("PRAGMA synchronous=FULL");  // the study database's own durability
    MistakeStore store(db, owner);

    // A backlog larger than the server takes in one body goes in parts, each marked once
    // accepted; the last answer holds all of the account's records and is the one merged.
    const std::vector<ojson> parts = split_into_parts(store.unsynced(), MAX_REQUEST_BYTES);
    const auto timeout = std::chrono::milliseconds(static_cast<long long>(timeout_seconds * 1000));
    http::Timeouts limits = http::Timeouts::within(timeout);
    limits.max_answer_bytes = MAX_ANSWER_BYTES;
    limits.cancel = server.cancel;
    SyncResult result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const ojson& sent = parts[i];
      // A connection of its own per part: marking a large part takes a while, and a server may
      // close a connection left idle meanwhile just as the next part goes out on it.
      http::HttpClient client(server.ca_file);
      const http::Response r = client.post_json(server.url("/api/study/progress"), dump(sent),
                                                {{"Authorization", "Bearer " + *token}}, limits);
      if (r.failure == http::Failure::no_answer) return failure(tr("sync_no_answer"));
      if (!r.answered()) return failure(trf("sync_cannot_connect", {{"reason", remote::network_failure_text(r.failure)}}));
      if (r.status != 200) return failure(trf("server_answered_status", {{"status", std::to_string(r.status)}}));
      const bool last = i + 1 == parts.size();
      // An answer is read only when it is the one merged; the others only confirm the part.
      std::optional<nlohmann::json> answer;
      if (last) {
        answer = r.json(MAX_ANSWER_VALUES);
        if (!answer) return failure(tr("server_invalid_answer"));
      }
      // Marking first: a received record that replaces a local one is then stored as synced,
      // and a record changed here during the request stays unsynced.
      store.mark_synced(sent);
      result.sent += static_cast<std::int64_t>(sent["cards"].size() + sent["games"].size());
      if (!last) continue;
      if (!answer->is_object()) return failure(tr("server_invalid_answer"));
      for (const auto& [name, cap] : {std::pair{"cards", MAX_CARDS}, std::pair{"games", MAX_GAMES}}) {
        auto it = answer->find(name);
        if (it != answer->end() && it->is_array() && it->size() > cap)
          return failure(tr("sync_too_many_records"));
      }
      result.changed = store.merge(*answer);
    }
    result.success = true;
    log::get(kLog)->info("Synced: {} sent in {} parts, {} cards changed", result.sent, parts.size(), result.changed);
    return result;
  } catch (const std::exception& e) {
    return failure(e.what());
  }
}

}  // namespace tavo::progress_sync
