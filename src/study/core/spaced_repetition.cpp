/*
 * Plans and runs a series of study sessions in which each game comes back in consecutive sessions.
 * SpacedRepetitionSchedule is pure arithmetic: from a session number and a game order it derives
 * the slots. SpacedRepetitionManager holds the series state: schedule, game order and whether it
 * is fixed, current session, slot and move index, and hint configuration. It keeps that state in
 * step with the database by resuming the active session row or starting a new one, preparing the
 * order by selection mode, and writing slot changes through sr_* helpers before or as memory
 * changes. A schedule must exist before start_new_session, either from initialize_schedule or from
 * a resume.
 */
#include "study/core/spaced_repetition.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>
#include <stdexcept>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "study/db/study_database_sr_commits.h"
#include "study/localization/localization.h"
#include "support/log.h"
#include "support/random.h"

namespace tavo {
namespace {

auto logger() { return log::get("spaced_repetition"); }

// sr_sequential_start as an index into `count` games. Absent, empty or not a whole number
// gives 0; the value is clamped to 0 .. count.
std::size_t sequential_start(const std::optional<std::string>& setting, std::size_t count) {
  // For example, " 3 " with count 10 gives 3. "3x", "-2", "+" or an absent setting give 0, and a
  // huge digit string gives count.
  if (!setting) return 0;
  std::string_view text = *setting;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    // Saturate: anything past the list is the list's end.
    value = std::min(value * 10 + static_cast<std::size_t>(c - '0'), count + 1);
  }
  // A minus sign gives 0 even when digits follow it.
  return negative ? 0 : std::min(value, count);
}

void shuffle(std::vector<std::int64_t>& ids) {
  // Shuffles from the back: each position i-1 swaps with an index drawn by random::uniform_int
  // between 0 and i-1. Lists of zero or one ids are left unchanged.
  for (std::size_t i = ids.size(); i > 1; --i) {
    const auto j = static_cast<std::size_t>(random::uniform_int(0, static_cast<long>(i - 1)));
    std::swap(ids[i - 1], ids[j]);
  }
}

}  // namespace

std::string StudySlot::to_string() const {
  return "Game#" + std::to_string(game_id) + " (rep " + std::to_string(repetition_number) + ")";
}

std::string StudySession::to_string() const {
  return "Session " + std::to_string(session_number) + ": " + std::to_string(slots.size()) +
         " games";
}

// For example, {3, 7} gives "[3, 7]" and an empty order gives "[]".
std::string game_order_to_json(const std::vector<std::int64_t>& order) {
  return "[" + fmt::format("{}", fmt::join(order, ", ")) + "]";
}

std::optional<std::vector<std::int64_t>> game_order_from_json(const std::string& text) {
  // With exceptions off, bad text yields a discarded value that fails is_array, so any parse error
  // returns nullopt.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_array()) return std::nullopt;
  std::vector<std::int64_t> order;
  for (const auto& id : doc) {
    // Every element must be an integer, so "[1, 2.5]" is rejected whole rather than in part.
    if (!id.is_number_integer()) return std::nullopt;
    // Unsigned values above the int64 maximum are rejected so that get<int64_t> never wraps them.
    if (id.is_number_unsigned() &&
        id.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    order.push_back(id.get<std::int64_t>());
  }
  return order;
}

// ---- schedule ----

SpacedRepetitionSchedule::SpacedRepetitionSchedule(int games_per_session_,
                                                   int repetitions_per_game_)
    : games_per_session(games_per_session_), repetitions_per_game(repetitions_per_game_) {}

// Session s holds games g from max(1, s-M+1) to s, each at repetition s-g+1, where g is a 1-based
// position in game_order. For example, with M=3, N=2 and s=4: g=2 would be repetition 3 and is
// skipped, g=3 is repetition 2, and g=4 is repetition 1.
StudySession SpacedRepetitionSchedule::generate_session(
    int session_number, const std::vector<std::int64_t>& game_order) const {
  StudySession session{session_number, {}};
  const long s = session_number;
  for (long g = std::max(1L, s - games_per_session + 1); g <= s; ++g) {
    const long repetition = s - g + 1;
    if (repetition > repetitions_per_game) continue;
    // A session number past the order's end simply yields fewer slots, or none.
    if (g > static_cast<long>(game_order.size())) continue;
    // slot_index counts the slots already added, so indexes stay 0, 1, 2… even when positions are
    // skipped.
    session.slots.push_back(StudySlot{game_order[static_cast<std::size_t>(g - 1)],
                                      static_cast<int>(repetition),
                                      static_cast<int>(session.slots.size())});
  }
  return session;
}

std::vector<StudySession> SpacedRepetitionSchedule::generate_preview(
    int count, const std::vector<std::int64_t>& game_order) const {
  std::vector<StudySession> sessions;
  // Sessions are numbered from 1; a count of 0 or less gives an empty list.
  for (int s = 1; s <= count; ++s) sessions.push_back(generate_session(s, game_order));
  return sessions;
}

int SpacedRepetitionSchedule::calculate_total_sessions_needed(int game_count) const {
  // With no games there is nothing to schedule, whatever N is.
  if (game_count <= 0) return 0;
  // For example, 10 games with N=3 give 12.
  return game_count + repetitions_per_game - 1;
}

std::string SpacedRepetitionSchedule::format_session_preview(
    const std::vector<StudySession>& sessions) const {
  std::string text = trf("sr_preview_heading", {{"m", std::to_string(games_per_session)},
                                                {"n", std::to_string(repetitions_per_game)}}) +
                     "\n";
  for (const StudySession& session : sessions) {
    text += "\n" + trf("sr_preview_session", {{"number", std::to_string(session.session_number)}});
    // An empty session shows the no-games text in place of slots.
    if (session.slots.empty()) {
      text += tr("sr_preview_no_games");
      continue;
    }
    bool first = true;
    for (const StudySlot& slot : session.slots) {
      if (!first) text += ", ";
      first = false;
      text += trf("sr_preview_slot", {{"game", std::to_string(slot.game_id)},
                                      {"repetition", std::to_string(slot.repetition_number)}});
    }
  }
  return text;
}

// ---- manager ----

SpacedRepetitionManager::SpacedRepetitionManager(StudyDatabase& db) : study_db(db) {}

void SpacedRepetitionManager::initialize_schedule(int games_per_session,
                                                  int repetitions_per_game,
                                                  const std::string& selection_mode,
                                                  const std::string& study_mode) {
  // Each call replaces the schedule and builds a fresh hint configuration from N;
  // resume_active_session may then overwrite it with the stored one.
  schedule.emplace(games_per_session, repetitions_per_game);
  game_selection_mode = selection_mode;
  // An empty study mode is stored as "full_study".
  sr_study_mode = study_mode.empty() ? "full_study" : study_mode;
  hint_config.emplace(repetitions_per_game);
  logger()->info("Spaced repetition scheme {}×{}, selection {}, study mode {}",
                 games_per_session, repetitions_per_game, game_selection_mode, sr_study_mode);
}

// The list mode keeps any existing order. Random and choose modes extend an existing order or
// build a new one. Any other mode, such as the resume default "sequential", builds an order from
// the sr_sequential_start offset once and then leaves a fixed order alone.
void SpacedRepetitionManager::_prepare_game_order(
    const std::vector<std::int64_t>& available_game_ids) {
  const bool random_mode = game_selection_mode == "random";
  const bool choose_mode = game_selection_mode == "choose";
  if (game_selection_mode == SR_SELECTION_LIST) {
    if (game_order.empty()) game_order = available_game_ids;
  } else if ((random_mode || choose_mode) && !game_order.empty()) {
    // Games deleted since stay in the order; their sessions keep their numbering.
    std::set<std::int64_t> known(game_order.begin(), game_order.end());
    for (std::int64_t id : available_game_ids)
      if (known.insert(id).second) game_order.push_back(id);
  } else if (random_mode) {
    game_order = available_game_ids;
    shuffle(game_order);
    // At most the first ten ids are logged.
    const auto head = std::min<std::size_t>(game_order.size(), 10);
    logger()->info("Random series order, first games: {}",
                   fmt::join(game_order.begin(), game_order.begin() + static_cast<long>(head),
                             ", "));
  } else if (choose_mode) {
    game_order = available_game_ids;
  } else if (!game_order_fixed) {
    // For example, a setting of "2" with five available ids starts the order at the third id; an
    // offset at or past the end gives an empty order.
    const std::size_t start =
        sequential_start(study_db.get_setting("sr_sequential_start"), available_game_ids.size());
    game_order.assign(available_game_ids.begin() + static_cast<long>(start),
                      available_game_ids.end());
    game_order_fixed = true;
  }
}

// Clears the order and the fixed flag first, so a row without an order, or with an unreadable one,
// leaves an empty order for _prepare_game_order to build.
void SpacedRepetitionManager::take_stored_order(const Row& row) {
  game_order.clear();
  game_order_fixed = false;
  const auto text = row.get_optional_text("Game_Order_JSON");
  if (!text) return;
  auto order = game_order_from_json(*text);
  if (!order) {
    logger()->warn("Unreadable game order of series session {}, building a new one",
                   row.get_int("SR_Session_ID"));
    return;
  }
  game_order = std::move(*order);
  game_order_fixed = row.get_int("Game_Order_Fixed", 0) != 0;
}

std::optional<StudySession> SpacedRepetitionManager::resume_active_session(
    const std::vector<std::int64_t>& available_game_ids) {
  const std::optional<Row> row = study_db.sr_get_active_session();
  // No active row returns nullopt with no state changed.
  if (!row) return std::nullopt;

  current_session_id = row->get_int("SR_Session_ID");
  current_slot_index = static_cast<int>(row->get_int("Current_Slot_Index"));
  current_move_index = static_cast<int>(row->get_int("Current_Move_Index"));
  // A row without a selection mode resumes as "sequential", which takes the last branch of
  // _prepare_game_order.
  initialize_schedule(static_cast<int>(row->get_int("Games_Per_Session")),
                      static_cast<int>(row->get_int("Repetitions_Per_Game")),
                      row->get_optional_text("Game_Selection_Mode").value_or("sequential"),
                      row->get_text("SR_Study_Mode"));
  if (auto text = row->get_optional_text("Hint_Config_JSON")) {
    // A damaged value must not lock the series; its repetitions fall back to the defaults.
    if (auto config = SRHintConfig::try_from_json(*text))
      hint_config = std::move(*config);
    else
      logger()->warn("Unreadable hint configuration of series session {}, using defaults",
                        *current_session_id);
  }
  take_stored_order(*row);
  // Only the sequential branch sets the fixed flag, so a change from unfixed to fixed means the
  // order was built just now and must be written.
  const bool was_fixed = game_order_fixed;
  _prepare_game_order(available_game_ids);
  if (game_order_fixed && !was_fixed) {
    // A series stored before orders were kept: today's list gives its order, once.
    study_db.sr_store_game_order(*current_session_id, game_order_to_json(game_order));
    logger()->info("Series session {} keeps its order from now on", *current_session_id);
  }
  // The slots are rebuilt from the session number and the current order, not read from stored slot
  // rows.
  current_session =
      schedule->generate_session(static_cast<int>(row->get_int("Session_Number")), game_order);
  logger()->info("Resumed series session {} at slot {}, move {}",
                 current_session->session_number, current_slot_index, current_move_index);
  return current_session;
}

StudySession SpacedRepetitionManager::get_or_resume_session(
    const std::vector<std::int64_t>& available_game_ids) {
  if (auto resumed = resume_active_session(available_game_ids)) return *resumed;
  // A new session is numbered one past the last stored one.
  const auto next = study_db.sr_get_last_session_number() + 1;
  return start_new_session(static_cast<int>(next), available_game_ids);
}

StudySession SpacedRepetitionManager::start_new_session(
    int session_number, const std::vector<std::int64_t>& available_game_ids) {
  // Throws logic_error when neither initialize_schedule nor a resume has set a schedule.
  if (!schedule) throw std::logic_error("Schedule not initialized");
  _prepare_game_order(available_game_ids);
  StudySession session = schedule->generate_session(session_number, game_order);

  std::vector<SrSlotPlan> plans;
  for (const StudySlot& slot : session.slots)
    plans.push_back({slot.slot_index, slot.game_id, slot.repetition_number});
  // Stored first, in one commit: a failed start leaves neither rows nor a session in memory.
  const std::int64_t id = sr_create_session_with_slots(
      study_db, session_number, schedule->games_per_session, schedule->repetitions_per_game,
      game_selection_mode, sr_study_mode,
      hint_config ? std::optional<std::string>(hint_config->to_json()) : std::nullopt,
      game_order_to_json(game_order), plans);
  current_session = session;
  current_session_id = id;
  // A new session always begins at its first slot and first move.
  current_slot_index = 0;
  current_move_index = 0;
  logger()->info("Started series session {} with {} games", session_number,
                 session.slots.size());
  return session;
}

std::optional<StudySlot> SpacedRepetitionManager::get_current_slot() const {
  // nullopt covers both having no session and an index past the last slot, which is how a finished
  // session shows.
  if (!current_session || current_slot_index < 0 ||
      current_slot_index >= static_cast<int>(current_session->slots.size()))
    return std::nullopt;
  return current_session->slots[static_cast<std::size_t>(current_slot_index)];
}

namespace {

// The row change that moves a series on to the slot at next_index; past the last slot the
// session is completed when asked.
SrSlotAdvance advance_to_slot(const std::optional<StudySession>& session, int next_index,
                              bool complete_when_last) {
  SrSlotAdvance advance;
  // For example, with three slots, next_index 3 is last, so next_slot stays empty and
  // session_completed follows complete_when_last.
  const bool last = !session || next_index >= static_cast<int>(session->slots.size());
  if (!last)
    advance.next_slot = {next_index, session->slots[static_cast<std::size_t>(next_index)].game_id};
  advance.session_completed = last && complete_when_last;
  return advance;
}

}  // namespace

void SpacedRepetitionManager::complete_current_game(int moves_attempted, int moves_correct,
                                                    int total_attempts,
                                                    bool complete_finished_session) {
  // Memory advances even without a session row, so an unsaved session can still move through its
  // slots.
  const int next_index = current_slot_index + 1;
  if (current_session_id) {
    const SrSlotAdvance advance =
        advance_to_slot(current_session, next_index, complete_finished_session);
    // The finished slot's counts and the move to the next slot are written together by one helper
    // call.
    sr_complete_slot_and_advance(study_db, *current_session_id, current_slot_index,
                                 moves_attempted, moves_correct, total_attempts, advance);
  }
  current_slot_index = next_index;
  current_move_index = 0;
}

void SpacedRepetitionManager::skip_current_slot() {
  const int next_index = current_slot_index + 1;
  if (current_session_id) {
    // Skipping always completes a session whose last slot is skipped; complete_current_game leaves
    // that choice to its caller.
    const SrSlotAdvance advance = advance_to_slot(current_session, next_index, true);
    sr_skip_slot_and_advance(study_db, *current_session_id, advance);
  }
  current_slot_index = next_index;
  current_move_index = 0;
}

void SpacedRepetitionManager::assign_current_slot_game(std::int64_t game_id) {
  const std::optional<StudySlot> slot = get_current_slot();
  if (!slot) return;
  // The game's position in the order is the session in which its first repetition fell. For
  // example, session 5 at repetition 2 began in session 4, so index 3 is replaced.
  const int start_session = current_session->session_number - slot->repetition_number + 1;
  const auto index = static_cast<std::size_t>(std::max(0, start_session - 1));
  std::vector<std::int64_t> order = game_order;
  while (order.size() < index + 1) order.push_back(game_id);
  order[index] = game_id;

  // The slot, the order and the progress in one commit; memory follows only a stored change.
  if (current_session_id) {
    study_db.sr_update_slot_game(*current_session_id, current_slot_index, game_id, game_order_to_json(order),
                                 current_move_index);
  }
  // A failed write throws before this line, leaving the slot and the order in memory as they were.
  current_session->slots[static_cast<std::size_t>(current_slot_index)].game_id = game_id;
  game_order = std::move(order);
}

void SpacedRepetitionManager::complete_session() {
  // Only the session row is marked. Memory is unchanged, and is_session_completed depends on the
  // slot index.
  if (!current_session_id) return;
  study_db.sr_complete_session(*current_session_id);
  logger()->info("Completed series session {}",
                 current_session ? current_session->session_number : 0);
}

bool SpacedRepetitionManager::is_session_completed() const {
  // Having no session at all also counts as completed.
  return !current_session ||
         current_slot_index >= static_cast<int>(current_session->slots.size());
}

void SpacedRepetitionManager::save_progress(int move_index) {
  // Kept only once stored, so that memory and the session row never disagree.
  if (current_session_id) {
    // The row is written only while a slot is current; the move index in memory is set either way.
    if (auto slot = get_current_slot())
      study_db.sr_update_session_progress(*current_session_id, current_slot_index,
                                          slot->game_id, move_index);
  }
  current_move_index = move_index;
}

// Plain English text, not taken from the translation catalogue.
std::string SpacedRepetitionManager::get_progress_summary() const {
  if (!current_session) return "No active session";
  const std::optional<StudySlot> slot = get_current_slot();
  if (!slot) return "Session completed!";
  return "Session " + std::to_string(current_session->session_number) + " | Game " +
         std::to_string(current_slot_index + 1) + "/" +
         std::to_string(current_session->slots.size()) + " | #" +
         std::to_string(slot->game_id) + " (Repetition " +
         std::to_string(slot->repetition_number) + ")";
}

std::string SpacedRepetitionManager::get_detailed_progress() const {
  if (!current_session) return tr("sr_progress_no_session");
  const std::optional<StudySlot> slot = get_current_slot();
  if (!slot) return tr("sr_progress_session_done");
  const auto& slots = current_session->slots;
  // Sets count each game once even if it fills several slots. Done holds the games of the slots
  // before the current one.
  std::set<std::int64_t> all;
  std::set<std::int64_t> done;
  for (const StudySlot& s : slots) {
    all.insert(s.game_id);
    if (s.slot_index < current_slot_index) done.insert(s.game_id);
  }
  return trf("sr_detailed_progress", {{"session", std::to_string(current_session->session_number)},
                                      {"slot", std::to_string(current_slot_index + 1)},
                                      {"slots", std::to_string(slots.size())},
                                      {"done", std::to_string(done.size())},
                                      {"games", std::to_string(all.size())},
                                      {"game", std::to_string(slot->game_id)},
                                      {"repetition", std::to_string(slot->repetition_number)}});
}

SRHint SpacedRepetitionManager::get_hint_for_current_game() const {
  const std::optional<StudySlot> slot = get_current_slot();
  // An empty SRHint is returned when there is no configuration or no current slot.
  if (!hint_config || !slot) return SRHint{};
  return hint_config->get_hint_for_repetition(slot->repetition_number);
}

void SpacedRepetitionManager::update_hint_config(const SRHintConfig& config) {
  // Without a session row there is nothing to store, so only memory changes.
  if (!current_session_id) {
    hint_config = config;
    return;
  }
  SQLite::Database& db = study_db.connection();
  try {
    // Outside a transaction the one UPDATE commits as it runs.
    SQLite::Statement q(db,
                        "UPDATE SR_Sessions SET Hint_Config_JSON = ? WHERE SR_Session_ID = ?");
    q.bind(1, config.to_json());
    q.bind(2, static_cast<int64_t>(*current_session_id));
    q.exec();
  } catch (const SQLite::Exception& e) {
    // SQLite errors become StudyDatabaseError with the database path and SQLite's error code; the
    // configuration in memory is then left unchanged.
    throw StudyDatabaseError(fmt::format("Could not save the series hint settings in {}: {}",
                                         study_db.path().string(), e.what()),
                             e.getErrorCode());
  }
  hint_config = config;
  logger()->info("Series hint settings saved: {}", config.to_json());
}

SrOverallStats SpacedRepetitionManager::get_overall_stats(
    const std::vector<std::int64_t>& available_game_ids) {
  return study_db.sr_get_overall_stats(available_game_ids);
}

void SpacedRepetitionManager::reset_all_progress() {
  // The database reset comes first, so a throw leaves memory as it was. The schedule, order and
  // hint configuration stay in memory.
  study_db.sr_reset_all_progress();
  current_session.reset();
  current_session_id.reset();
  current_slot_index = 0;
  current_move_index = 0;
}

}  // namespace tavo
