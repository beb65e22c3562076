#pragma once
// What the deck and sync commands share: the study database they open and whose records they
// concern.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cli.h"
#include "study/auth/auth_manager.h"
#include "study/db/study_database.h"

namespace tavo::cli {

// --study-db, else study.db in the data folder. The file must exist (a mistyped path fails
// rather than leaves an empty database behind); it is opened as the program opens it, so that
// a file of an earlier version is upgraded first. Throws std::runtime_error naming the file.
std::unique_ptr<StudyDatabase> open_existing_study_db(const ParsedArgs& parsed);

// The server account the program is signed in to (its stored sign-in), if any; the offline
// name of an offline sign-in does not count.
std::optional<std::string> signed_in_account(AuthManager& auth);

}  // namespace tavo::cli
