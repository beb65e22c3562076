#pragma once
// What a start does with the data folder before the main window opens it: a damaged file is
// named and the user chooses to restore the latest copy, to open what can be read, or to quit;
// a full disk or a read-only folder opens everything only to read; otherwise the day's copy of
// the study history is made.
#include <filesystem>
#include <optional>
#include <string>

#include "study/storage/start_state.h"

class QWidget;

namespace tavo {

class DialogService;

struct StartDecision {
  bool quit = false;
  std::optional<storage::ReadOnlyState> read_only;
};

// The sentence of the window's bar in the current language: why nothing can be saved and what
// the user can do.
std::string read_only_text(const storage::ReadOnlyState& state);

StartDecision check_before_start(DialogService& dialogs, QWidget* parent, const std::filesystem::path& folder,
                                 const std::filesystem::path& games_db, const std::filesystem::path& study_db,
                                 const std::string& today);

}  // namespace tavo
