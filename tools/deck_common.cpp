/*
 * Implements the two helpers shared by the deck and sync commands: opening an existing study
 * database and finding the signed-in server account.
 */
#include "deck_common.h"

#include <stdexcept>

#include <SQLiteCpp/SQLiteCpp.h>

#include "study/storage/data_folder.h"
#include "support/sqlite_row.h"

namespace tavo::cli {

std::unique_ptr<StudyDatabase> open_existing_study_db(const ParsedArgs& parsed) {
  std::string path;
  if (auto given = parsed.get("--study-db")) {
    if (given->empty()) throw UsageError{"option --study-db needs a path"};
    path = *given;
  } else {
    path = storage::study_db_path().string();
  }
  try {
    { SQLite::Database exists(path, SQLite::OPEN_READWRITE); configure_connection(exists); }
    return std::make_unique<StudyDatabase>(path);
  } catch (const SQLite::Exception& e) {
    // The SQLite error is rewrapped with the path; main reports it through describe_failure with
    // status 1.
    throw std::runtime_error("cannot open the study database '" + path + "': " + e.what());
  }
}

std::optional<std::string> signed_in_account(AuthManager& auth) {
  // Offline mode counts as not signed in even when a user is logged in.
  if (!auth.is_logged_in() || auth.is_offline_mode()) return std::nullopt;
  return auth.get_current_user();
}

}  // namespace tavo::cli
