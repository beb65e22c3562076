#include "study/core/spaced_repetition_flow.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <set>
#include <utility>

#include "study/localization/localization.h"
#include "support/flag_scope.h"
#include "support/log.h"

namespace tavo {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("spaced_repetition_flow"); }

// Narrows the row's 64-bit integer to int, passing fallback on to get_int for the column.
int row_int(const Row& row, const std::string& column, int fallback = 0) {
  return static_cast<int>(row.get_int(column, fallback));
}

// An empty stored text counts as unset and gives the fallback instead.
std::string row_mode(const Row& row, const std::string& column, const std::string& fallback) {
  const std::string text = row.get_text(column);
  return text.empty() ? fallback : text;
}

// The short label of a stored game selection; an unknown one as it is stored.
std::string selection_label(const std::string& selection) {
  if (selection == "sequential") return tr("sr_selection_sequential_short");
  if (selection == "random") return tr("sr_selection_random_short");
  if (selection == "choose") return tr("sr_selection_choose_short");
  if (selection == SR_SELECTION_LIST) return tr("sr_selection_list_short");
  // Any other selection is shown as stored rather than hidden.
  return selection;
}

// "2026-03-07 09:05" of a stored local time.
std::string minute_text(const std::string& stored) {
  // The first 16 characters are "YYYY-MM-DDTHH:MM", so seconds and fractions are cut; a shorter
  // text is kept whole.
  std::string text = stored.substr(0, 16);
  // Any 'T' in that part becomes a space, so both stored separators print alike.
  for (char& c : text)
    if (c == 'T') c = ' ';
  return text;
}

}  // namespace

// Builds one series game's study fields from the repetition's hint and the study mode; of the
// user's own fields only the second board's hint switch is taken over.
SrStudyFields sr_game_fields(const SrStudyFields& own, const std::string& study_mode, const SRHint& hint) {
  SrStudyFields f;
  // An empty mode counts as full study, as initialize_schedule also treats it.
  f.game_mode = study_mode.empty() ? MODE_FULL_STUDY : study_mode;
  f.hide_move_numbers = hint.hide_numbers;
  // The first board's hint is always off in a series game.
  f.hint_board1_enabled = false;
  // A repetition with region size 0 turns the region off even when the user had it on, and a user
  // who had it off keeps it off.
  f.hint_board2_enabled = own.hint_board2_enabled && hint.region_size > 0;
  f.hint_board2_size = hint.region_size;
  // The replay board's region is there before the first guess of each move.
  f.hint_board2_after = 0;
  return f;
}

// A known mode gets its label, an empty one counts as full study, and any other mode is shown as
// stored.
std::string sr_study_mode_label(const std::string& study_mode) {
  if (study_mode.empty() || study_mode == MODE_FULL_STUDY) return tr("sr_mode_full_study");
  if (study_mode == MODE_SEQUENTIAL) return tr("sr_mode_sequential");
  return study_mode;
}

// Gathers one summary from every session row and all of its slot rows; scheme, modes and status
// come from the first history row, which is taken as the latest.
SrSeriesSummary sr_series_summary(StudyDatabase& db) {
  const std::vector<Row> sessions = db.sr_get_session_history();
  SrSeriesSummary s;
  s.series = "#1";
  // With no session rows, every field other than the #1 label keeps its default.
  if (sessions.empty()) return s;
  const Row& latest = sessions.front();
  int completed_sessions = 0, slots = 0, completed_slots = 0;
  std::set<std::int64_t> games;
  for (const Row& session : sessions) {
    if (session.get_int("Is_Completed") != 0) ++completed_sessions;
    // One query per session, counting every slot row and the completed ones.
    for (const Row& slot : db.sr_get_session_games(session.get_int("SR_Session_ID"))) {
      ++slots;
      if (slot.get_int("Is_Completed") != 0) ++completed_slots;
      // Distinct game ids, skipping 0, so a game seen in several sessions counts once: three games
      // seen in fifteen slot rows give games 3.
      if (const std::int64_t id = slot.get_int("Game_ID"); id != 0) games.insert(id);
    }
  }
  // The latest row's scheme as M×N, for example 5×5.
  s.scheme = fmt::format("{}×{}", latest.get_int("Games_Per_Session"), latest.get_int("Repetitions_Per_Game"));
  s.mode = selection_label(row_mode(latest, "Game_Selection_Mode", "sequential")) + " / " +
           sr_study_mode_label(latest.get_text("SR_Study_Mode"));
  // Completed sessions over all sessions, for example 3/4 while the fourth is still open.
  s.sessions = fmt::format("{}/{}", completed_sessions, sessions.size());
  s.slot_rows = fmt::format("{}/{}", completed_slots, slots);
  s.games = std::to_string(games.size());
  s.status = trf("sr_status_last", {{"status", tr(latest.get_int("Is_Completed") != 0 ? "sr_status_completed"
                                                                                      : "sr_status_active")},
                                    {"number", std::to_string(latest.get_int("Session_Number"))}});
  return s;
}

// Builds a text report of every session, oldest first, each followed by its slots as a table; with
// no sessions it returns only a short notice.
std::string format_sr_series_details(StudyDatabase& db) {
  std::vector<Row> sessions = db.sr_get_session_history();
  if (sessions.empty()) return tr("sr_no_sessions_yet");
  // Copied before the reverse below, which would otherwise make front() the oldest row.
  const Row latest = sessions.front();
  // Oldest session first from here on.
  std::reverse(sessions.begin(), sessions.end());
  int completed = 0;
  for (const Row& s : sessions)
    if (s.get_int("Is_Completed") != 0) ++completed;
  const int total = static_cast<int>(sessions.size());

  // Active counts every session not marked completed, that is total - completed.
  std::string out = trf("sr_details_sessions", {{"total", std::to_string(total)},
                                                {"completed", std::to_string(completed)},
                                                {"active", std::to_string(total - completed)}}) +
                    "\n";
  out += trf("sr_details_selection", {{"mode", selection_label(row_mode(latest, "Game_Selection_Mode", "sequential"))}}) +
         "\n";
  out += trf("sr_details_study_mode", {{"mode", sr_study_mode_label(latest.get_text("SR_Study_Mode"))}}) + "\n\n";
  for (const Row& s : sessions) {
    const bool done = s.get_int("Is_Completed") != 0;
    out += trf("sr_details_session", {{"number", std::to_string(s.get_int("Session_Number"))},
                                      {"status", tr(done ? "sr_status_completed" : "sr_status_active")},
                                      {"started", minute_text(s.get_text("Started_At"))}});
    // Only a non-empty completion time adds the ended part.
    if (const auto end = s.get_optional_text("Completed_At"); end && !end->empty())
      out += trf("sr_details_ended", {{"ended", minute_text(*end)}});
    // An open session also shows where it stopped: the slot 1-based, the move as stored.
    if (!done)
      out += trf("sr_details_current", {{"slot", std::to_string(s.get_int("Current_Slot_Index") + 1)},
                                        {"move", std::to_string(s.get_int("Current_Move_Index"))}});
    out += "\n" + tr("sr_details_columns") + "\n";
    out += "  -----+--------+-----+-----------+-------------+----------+---------\n";
    for (const Row& slot : db.sr_get_session_games(s.get_int("SR_Session_ID"))) {
      const std::int64_t attempted = slot.get_int("Moves_Attempted");
      const std::int64_t correct = slot.get_int("Moves_Correct");
      const double accuracy = attempted > 0 ? 100.0 * static_cast<double>(correct) / static_cast<double>(attempted) : 0.0;
      // Slot numbers print 1-based, the score column reads correct/attempted, and a slot with
      // nothing attempted shows 0.0%; 7 correct of 10 gives 70.0%.
      out += fmt::format("  {:>4} | {:>6} | {:>3} | {:<9} | {:>5}/{:<5} | {:>7.1f}% | {:>8}\n",
                         slot.get_int("Slot_Index") + 1, slot.get_int("Game_ID"), slot.get_int("Repetition_Number"),
                         tr(slot.get_int("Is_Completed") != 0 ? "sr_slot_done" : "sr_slot_pending"), correct, attempted, accuracy,
                         slot.get_int("Total_Attempts"));
    }
    out += "\n";
  }
  return out;
}

// Config dialog preview: the planned sessions for M and N over ids, then the series progress p and
// an explanation of the scheme.
std::string sr_config_preview_text(int m, int n, const std::vector<std::int64_t>& ids, const SrOverallStats& p) {
  const SpacedRepetitionSchedule schedule(m, n);
  // Previews G + N sessions, at most 10: 3 games with N = 5 give 8 sessions, and 20 games give 10.
  const int count = std::min(10, static_cast<int>(ids.size()) + n);
  std::string text = schedule.format_session_preview(schedule.generate_preview(count, ids));
  std::string rule;
  // A rule of 51 double-line characters separates the schedule from the progress part.
  for (int i = 0; i < 51; ++i) rule += "═";
  text += "\n" + rule + "\n\n" + tr("sr_preview_progress") + "\n";
  text += trf("sr_preview_counts", {{"sessions", std::to_string(p.total_sessions)},
                                    {"games", std::to_string(p.total_games_studied)},
                                    {"views", std::to_string(p.total_slots_completed)},
                                    {"remaining", std::to_string(p.games_remaining)}}) +
          "\n\n";
  text += trf("sr_preview_how", {{"m", std::to_string(m)}, {"n", std::to_string(n)}}) + "\n";
  return text;
}

// The session count G + N - 1 is the series length: 10 games with N = 5 take 14 sessions.
std::string sr_config_info_line(int game_count, int n, const std::string& study_mode) {
  return trf("sr_info_line", {{"games", std::to_string(game_count)},
                              {"sessions", std::to_string(game_count + n - 1)},
                              {"mode", sr_study_mode_label(study_mode)}});
}

std::string sr_confirm_scheme_text(const SrConfigChoice& c, int game_count) {
  // Full selection labels, unlike the short ones of selection_label; an unknown mode is shown as
  // stored.
  const std::string selection = c.selection_mode == "sequential"        ? tr("sr_selection_sequential")
                                : c.selection_mode == "random"          ? tr("sr_selection_random")
                                : c.selection_mode == "choose"          ? tr("sr_selection_choose")
                                : c.selection_mode == SR_SELECTION_LIST ? tr("sr_selection_list")
                                                                        : c.selection_mode;
  return trf("sr_confirm_scheme", {{"m", std::to_string(c.games_per_session)},
                                   {"n", std::to_string(c.repetitions_per_game)},
                                   {"selection", selection},
                                   {"mode", sr_study_mode_label(c.study_mode)},
                                   {"games", std::to_string(game_count)}});
}

namespace {

// Year, month, day, hours, minutes and seconds of "YYYY-MM-DD[T ]HH:MM[:SS[.ffffff]]".
std::optional<std::array<int, 6>> read_time(const std::string& t) {
  // v starts zeroed, so a time without seconds reads as second 0.
  std::array<int, 6> v{};
  int used = 0;
  char sep = 0;
  // sscanf counts six assigned fields and %n adds none, so fewer than six means the date or the
  // hour:minute part did not read; the separator must be 'T' or a space. used ends just after the
  // minutes, at 16 for "YYYY-MM-DDTHH:MM".
  if (std::sscanf(t.c_str(), "%4d-%2d-%2d%c%2d:%2d%n", &v[0], &v[1], &v[2], &sep, &v[3], &v[4], &used) < 6 ||
      (sep != 'T' && sep != ' '))
    return std::nullopt;
  // Seconds are read only when a colon follows the minutes; any fraction after them is ignored.
  if (t.size() > static_cast<std::size_t>(used) && t[static_cast<std::size_t>(used)] == ':')
    std::sscanf(t.c_str() + used + 1, "%2d", &v[5]);
  // Fields out of their range reject the whole text, for example month 13 or minute 60.
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 60) return std::nullopt;
  return v;
}

// Seconds since 1970-01-01 of a calendar time, without any zone.
std::int64_t civil_seconds(const std::array<int, 6>& v) {
  int y = v[0];
  const int m = v[1];
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the end of a year.
  y -= m <= 2;
  // Eras of 400 years with 146097 days each; subtracting 399 makes the division round down for
  // negative years.
  const int era = (y >= 0 ? y : y - 399) / 400;
  // The year within its era, from 0 to 399.
  const int yoe = y - era * 400;
  // The day within the March-based year: the first of March gives 0, and the first of January
  // gives (153*10+2)/5 = 306.
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + v[2] - 1;
  // Days within the era: 365 per year, plus a leap day every 4 years, less one every 100 years.
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 moves day 0 from the era start to the first day of 1970, so that day gives 0.
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  // No zone or daylight shift is applied; in a difference both times are read the same way.
  return days * 86400 + v[3] * 3600 + v[4] * 60 + v[5];
}

}  // namespace

// Shows a stored time to the minute; an empty text gives "-", and a text that read_time rejects is
// shown unchanged.
std::string sr_format_datetime(const std::string& stored) {
  if (stored.empty()) return "-";
  const auto v = read_time(stored);
  if (!v) return stored;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", (*v)[0], (*v)[1], (*v)[2], (*v)[3], (*v)[4]);
}

// Whole hours and minutes between two stored times, truncated: from 09:05 to 10:47 is 6120 s, so h
// = 1 and m = 42. If either time is unreadable the result is "-".
std::string sr_calculate_duration(const std::string& start, const std::string& end) {
  const auto a = read_time(start), b = read_time(end);
  if (!a || !b) return "-";
  const std::int64_t s = civil_seconds(*b) - civil_seconds(*a);
  const std::int64_t h = s / 3600, m = (s % 3600) / 60;
  return h > 0 ? trf("sr_duration_hm", {{"h", std::to_string(h)}, {"m", std::to_string(m)}})
               : trf("sr_duration_m", {{"m", std::to_string(m)}});
}

// Zero, negative and NaN values all fail seconds > 0 and give "-".
std::string sr_format_seconds(double seconds) {
  if (!(seconds > 0)) return "-";
  // Fractions are cut: 3725.9 gives 3725 s, so h = 1 and m = 2.
  const auto s = static_cast<std::int64_t>(seconds);
  const std::int64_t h = s / 3600, m = (s % 3600) / 60;
  return h > 0 ? trf("sr_duration_hm", {{"h", std::to_string(h)}, {"m", std::to_string(m)}})
               : trf("sr_duration_m", {{"m", std::to_string(m)}});
}

// Overall statistics text; when series is given, its scheme and hint settings fill the notes.
std::string sr_overall_text(const SrOverallStats& st, int total, const std::optional<Row>& series) {
  // Share of the total games studied at least once, so 12 of 40 gives 30.0; 0 when total is 0.
  const double rate = total > 0 ? 100.0 * static_cast<double>(st.total_games_studied) / total : 0.0;
  // Views per studied game; the divisor is at least 1, so no studied game gives 0.0.
  const double average = static_cast<double>(st.total_slots_completed) /
                         static_cast<double>(std::max<std::int64_t>(st.total_games_studied, 1));
  std::string notes;
  if (!series) {
    notes = tr("sr_notes_none") + "\n";
  } else {
    // Missing scheme values fall back to 5 and 5, the defaults of SpacedRepetitionSchedule.
    const int m = row_int(*series, "Games_Per_Session", 5);
    const int n = row_int(*series, "Repetitions_Per_Game", 5);
    // Defaults for N repetitions, replaced below only by stored JSON that parses.
    SRHintConfig hints(n);
    if (const auto text = series->get_optional_text("Hint_Config_JSON"))
      if (auto stored = SRHintConfig::try_from_json(*text)) hints = std::move(*stored);
    notes = format_message(tr("sr_notes_scheme"), {{"m", std::to_string(m)}, {"n", std::to_string(n)}}) + "\n";
    // One line per repetition from 1 to N, each with its region size or none and whether move
    // numbers are hidden.
    for (int r = 1; r <= n; ++r) {
      const SRHint h = hints.get_hint_for_repetition(r);
      const std::string numbers = tr(h.hide_numbers ? "sr_notes_numbers_hidden" : "sr_notes_numbers_shown");
      notes += h.region_size > 0
                   ? format_message(tr("sr_notes_rep_region"), {{"rep", std::to_string(r)},
                                                                {"size", std::to_string(h.region_size)},
                                                                {"numbers", numbers}})
                   : format_message(tr("sr_notes_rep_none"), {{"rep", std::to_string(r)}, {"numbers", numbers}});
      notes += "\n";
    }
  }
  return format_message(tr("sr_overall_text"), {{"sessions", std::to_string(st.total_sessions)},
                                                {"studied", std::to_string(st.total_games_studied)},
                                                {"views", std::to_string(st.total_slots_completed)},
                                                {"remaining", std::to_string(st.games_remaining)},
                                                {"rate", fmt::format("{:.1f}", rate)},
                                                {"average", fmt::format("{:.1f}", average)},
                                                {"notes", notes},
                                                {"total", std::to_string(total)}});
}

// One row per history session with a child row per slot game; the cells are label, start, end,
// duration, game count, score, accuracy and status, and a game's count cell is left empty.
std::vector<SrStatsRow> sr_statistics_rows(StudyDatabase& db) {
  // Accuracy as a percent with one decimal, or "-" when nothing was attempted.
  const auto accuracy = [](std::int64_t correct, std::int64_t attempted) {
    return attempted > 0
               ? fmt::format("{:.1f}%", 100.0 * static_cast<double>(correct) / static_cast<double>(attempted))
               : std::string("-");
  };
  const auto time_or_dash = [](const std::string& stored) {
    return stored.empty() ? std::string("-") : sr_format_datetime(stored);
  };
  std::vector<SrStatsRow> out;
  for (const Row& s : db.sr_get_session_history()) {
    SrStatsRow session;
    double seconds = 0;
    std::int64_t correct_sum = 0, attempted_sum = 0;
    const std::vector<Row> games = db.sr_get_session_game_studies(s.get_int("SR_Session_ID"));
    for (const Row& slot : games) {
      // Completed slots, and slots without a linked study record, take the slot's own counters.
      const bool done = slot.get_int("Is_Completed") != 0;
      // A game not finished yet shows what its study has reached so far.
      const std::int64_t attempted =
          done || slot.is_null("Study_Session_ID") ? slot.get_int("Moves_Attempted") : slot.get_int("Study_Moves_Attempted");
      const std::int64_t correct =
          done || slot.is_null("Study_Session_ID") ? slot.get_int("Moves_Correct") : slot.get_int("Study_Moves_Guessed");
      // A missing study time counts as 0 and shows "-".
      const double studied = slot.get_real("Study_Seconds", 0);
      seconds += studied;
      correct_sum += correct;
      attempted_sum += attempted;
      SrStatsRow game;
      game.cells = {"  " + trf("sr_stats_game", {{"game", std::to_string(slot.get_int("Game_ID"))},
                                                      {"repetition", std::to_string(slot.get_int("Repetition_Number"))}}),
                    time_or_dash(slot.get_text("Study_Started_At")),
                    time_or_dash(slot.get_text("Completed_At")),
                    sr_format_seconds(studied),
                    "",
                    fmt::format("{}/{}", correct, attempted),
                    accuracy(correct, attempted),
                    done ? "✓" : "⏸"};
      session.games.push_back(std::move(game));
    }
    // Session sums add the values shown for its games, so an open session counts its games'
    // progress so far.
    session.cells = {std::to_string(s.get_int("Session_Number")),
                     time_or_dash(s.get_text("Started_At")),
                     time_or_dash(s.get_text("Completed_At")),
                     sr_format_seconds(seconds),
                     std::to_string(games.size()),
                     fmt::format("{}/{}", correct_sum, attempted_sum),
                     accuracy(correct_sum, attempted_sum),
                     s.get_int("Is_Completed") != 0 ? "✅ " + tr("sr_stats_complete") : "⏸ " + tr("sr_stats_paused")};
    out.push_back(std::move(session));
  }
  return out;
}

// study_view_ is the study flow's own view, used for board, diagram and feedback output.
SpacedRepetitionFlow::SpacedRepetitionFlow(StudyDatabase& study_db, StudyFlow& study, SpacedRepetitionFlowView& view)
    : db_(study_db), study_(study), study_view_(study.view()), view_(view) {}

// ---- start ----

void SpacedRepetitionFlow::start() {
  // Cleared on every start, so a New choice whose config dialog was closed does not reset the
  // series at a later configuration.
  new_series_asked_ = false;
  // Without any series row the config dialog opens directly.
  if (db_.sr_get_latest_session()) {
    switch (view_.ask_start_choice()) {
      case SrStartChoice::Cancel: return;
      case SrStartChoice::Continue:
        // Read again: the details window may have been open for a while, but nothing writes meanwhile.
        if (const std::optional<Row> latest = db_.sr_get_latest_session()) continue_series(*latest);
        return;
      case SrStartChoice::New:
        // New only marks the reset; confirm_config carries it out, so leaving the dialog keeps the
        // old series.
        if (!view_.ask_yes_no(tr("sr_new_series_title"), tr("sr_new_series_question"),
                              SrQuestionIcon::Warning))
          return;
        new_series_asked_ = true;
        break;
    }
  }
  // The chosen configuration comes back through confirm_config.
  view_.open_config_dialog([this](const SrConfigChoice& c) { confirm_config(c); });
}

// Asks for the 1-based starting game of game_count games and stores it 0-based for
// _prepare_game_order: game 3 is stored as "2". No answer leaves the setting unchanged.
std::optional<int> SpacedRepetitionFlow::ask_and_store_start(int game_count) {
  const std::optional<int> number = view_.ask_starting_game_number(game_count);
  if (number) db_.set_setting("sr_sequential_start", std::to_string(*number - 1));
  return number;
}

// Applies a config choice: resets the old series if New was confirmed, stores the choices as
// settings, builds a manager and starts or resumes its current slot.
void SpacedRepetitionFlow::confirm_config(const SrConfigChoice& c) {
  if (new_series_asked_) {
    new_series_asked_ = false;
    // A temporary manager deletes every series row; sr_manager is dropped so the flow no longer
    // refers to them.
    SpacedRepetitionManager(db_).reset_all_progress();
    // The old series is gone: nothing is left to continue until the new one starts.
    sr_manager.reset();
    update_menu_state(false);
  }
  // The choices are stored even when no game turns out to be available below.
  db_.set_setting("sr_games_per_session", std::to_string(c.games_per_session));
  db_.set_setting("sr_repetitions_per_game", std::to_string(c.repetitions_per_game));
  db_.set_setting("sr_game_selection_mode", c.selection_mode);
  db_.set_setting("sr_study_mode", c.study_mode);

  auto manager = std::make_shared<SpacedRepetitionManager>(db_);
  // The scheme must be set before get_or_resume_session, which needs it to plan a new session.
  manager->initialize_schedule(c.games_per_session, c.repetitions_per_game, c.selection_mode, c.study_mode);
  const std::vector<std::int64_t> ids = view_.available_game_ids();
  // With no games to order, nothing starts.
  if (ids.empty()) {
    view_.error(tr("error"), tr("sr_no_games"));
    return;
  }
  const bool sequential = c.selection_mode == "sequential";
  // Only the first sequential session of a series, with no active session and no session number
  // used yet, asks where to start.
  if (sequential && !db_.sr_get_active_session() && db_.sr_get_last_session_number() == 0) {
    if (!ask_and_store_start(static_cast<int>(ids.size()))) return;
  }

  // Resumes the active session or plans session last + 1.
  StudySession session = manager->get_or_resume_session(ids);
  std::optional<StudySlot> slot = manager->get_current_slot();
  // No slot means the session is already done or empty.
  if (!slot) {
    // A sequential series starts over from a newly chosen game.
    if (sequential) {
      view_.information(tr("sr_session_complete_title"),
                        trf("sr_session_completed_starting", {{"number", std::to_string(session.session_number)}}));
      if (!ask_and_store_start(static_cast<int>(ids.size()))) return;
      // Sets the scheme again, which also resets hint_config to the defaults for N.
      manager->initialize_schedule(c.games_per_session, c.repetitions_per_game, c.selection_mode, c.study_mode);
      // The new starting game gives a new order.
      manager->game_order_fixed = false;
      // Planned again over the order built from the new start.
      session = manager->get_or_resume_session(ids);
      slot = manager->get_current_slot();
      if (!slot) {
        view_.error(tr("error"), tr("sr_failed_new_session"));
        return;
      }
    } else {
      view_.information(tr("sr_session_complete_title"),
                        trf("sr_session_already_completed_start", {{"number", std::to_string(session.session_number)}}));
      return;
    }
  }
  // In choose mode the game of a new slot is picked first; cancelling ends here without a series.
  if (!prepare_manual_slot(*manager, slot)) return;
  // Read again, since a chosen game replaces the slot's game.
  slot = manager->get_current_slot();
  logger()->info("Series: {}", manager->get_progress_summary());
  study_.state.current_game_id = slot->game_id;
  // start_game makes this manager sr_manager.
  start_game(manager, *slot);
}

// Starts a new list series over exactly game_ids, with the stored scheme and study mode, after a
// confirmation; an empty list does nothing.
void SpacedRepetitionFlow::start_with_games(const std::vector<std::int64_t>& game_ids) {
  if (game_ids.empty()) return;
  // Reads a stored count clamped to 1..100, so a stored 250 gives 100; a missing setting parses an
  // empty text, which like any unparseable text throws and gives the fallback.
  const auto setting = [this](const char* key, int fallback) {
    try {
      return std::clamp(std::stoi(db_.get_setting(key).value_or("")), 1, 100);
    } catch (const std::exception&) {
      return fallback;
    }
  };
  SrConfigChoice c;
  c.games_per_session = setting("sr_games_per_session", 5);
  c.repetitions_per_game = setting("sr_repetitions_per_game", 5);
  c.selection_mode = SR_SELECTION_LIST;
  // Only sequential memorization is taken over; any other stored mode becomes full study.
  c.study_mode = db_.get_setting("sr_study_mode").value_or(MODE_FULL_STUDY) == MODE_SEQUENTIAL ? MODE_SEQUENTIAL
                                                                                                : MODE_FULL_STUDY;
  const bool existing = db_.sr_get_latest_session().has_value();
  std::string text = sr_confirm_scheme_text(c, static_cast<int>(game_ids.size()));
  // With an old series present, the question warns that its progress goes.
  if (existing) text += "\n\n" + tr("sr_progress_will_reset");
  if (!view_.ask_yes_no(tr("sr_new_series_title"), text,
                        existing ? SrQuestionIcon::Warning : SrQuestionIcon::Question))
    return;
  if (existing) {
    // The reset waits for the confirmation above.
    SpacedRepetitionManager(db_).reset_all_progress();
    sr_manager.reset();
    update_menu_state(false);
  }
  auto manager = std::make_shared<SpacedRepetitionManager>(db_);
  manager->initialize_schedule(c.games_per_session, c.repetitions_per_game, c.selection_mode, c.study_mode);
  // Plans and stores a new session directly, without looking for one to resume.
  manager->start_new_session(static_cast<int>(db_.sr_get_last_session_number()) + 1, game_ids);
  const std::optional<StudySlot> slot = manager->get_current_slot();
  if (!slot) {
    view_.error(tr("error"), tr("sr_failed_new_session"));
    return;
  }
  logger()->info("Series over {} given games: {}", game_ids.size(), manager->get_progress_summary());
  study_.state.current_game_id = slot->game_id;
  start_game(manager, *slot);
}

// Continues the latest series: rebuilds a manager from its row, resumes its active session and
// starts the current slot.
void SpacedRepetitionFlow::continue_series(const Row& latest) {
  const std::vector<std::int64_t> ids = view_.available_game_ids();
  if (ids.empty()) {
    view_.error(tr("error"), tr("sr_no_games"));
    return;
  }
  auto manager = std::make_shared<SpacedRepetitionManager>(db_);
  // initialize_schedule comes first because it resets hint_config; the stored hints must be put
  // back after it.
  manager->initialize_schedule(row_int(latest, "Games_Per_Session", 5), row_int(latest, "Repetitions_Per_Game", 5),
                               row_mode(latest, "Game_Selection_Mode", "sequential"),
                               row_mode(latest, "SR_Study_Mode", MODE_FULL_STUDY));
  // A row without hint settings keeps the defaults for N; unreadable JSON keeps them too and logs
  // a warning.
  if (const auto text = latest.get_optional_text("Hint_Config_JSON")) {
    if (auto config = SRHintConfig::try_from_json(*text))
      manager->hint_config = std::move(*config);
    else
      logger()->warn("Unreadable series hint settings, using the defaults");
  }
  // The stored order is taken, so get_or_resume_session builds on the series' order rather than
  // preparing a new one.
  manager->take_stored_order(latest);
  const StudySession session = manager->get_or_resume_session(ids);
  std::optional<StudySlot> slot = manager->get_current_slot();
  if (!slot) {
    view_.information(tr("sr_session_complete_title"),
                      trf("sr_session_already_completed", {{"number", std::to_string(session.session_number)}}));
    return;
  }
  if (!prepare_manual_slot(*manager, slot)) return;
  slot = manager->get_current_slot();
  // A result left unsaved belongs to the former manager and its slot.
  unsaved_result_.reset();
  sr_manager = manager;
  study_.state.current_game_id = slot->game_id;
  start_game(manager, *slot);
}

// Lets the user pick the game of a choose-mode slot before it starts; false when there is no slot
// or the pick is cancelled.
bool SpacedRepetitionFlow::prepare_manual_slot(SpacedRepetitionManager& manager,
                                               const std::optional<StudySlot>& slot) {
  if (!slot) return false;
  // Only a first repetition not yet begun is picked: later repetitions reuse the game in the
  // order, and a slot with moves already played keeps its game.
  if (manager.game_selection_mode != "choose" || slot->repetition_number != 1 || manager.current_move_index > 0)
    return true;
  const std::optional<std::int64_t> id = view_.choose_game(*slot);
  if (!id) return false;
  // Puts the game into the slot and the order, so its later repetitions use it.
  manager.assign_current_slot_game(*id);
  return true;
}

// ---- one slot ----

bool SpacedRepetitionFlow::start_game(const std::shared_ptr<SpacedRepetitionManager>& manager,
                                      const StudySlot& slot) {
  // A result kept unsaved belongs to the manager it was played with.
  if (sr_manager != manager) unsaved_result_.reset();
  // Set before the game check, so that skip_deleted_game and the hooks see this manager.
  sr_manager = manager;
  const std::optional<Row> game = view_.get_game(slot.game_id);
  // A deleted game passes its slot over and goes on with the next slot.
  if (!game) return skip_deleted_game(manager, slot);
  study_.state.current_game_id = slot.game_id;
  // The games list must select the game before the study can start.
  if (!view_.select_game_for_start(slot.game_id)) {
    // Ends any running series study and turns the series buttons off before the error.
    end_series_study();
    view_.error(tr("error"), trf("game_not_visible", {{"game", std::to_string(slot.game_id)}}));
    return false;
  }

  // A series game still running is interrupted, not finished: its record goes on later.
  if (study_.state.is_studying && study_.state.session_game_mode == MODE_SPACED_REPETITION &&
      study_.state.current_session_id)
    study_.suspend_session();

  const SRHint hint = manager->get_hint_for_current_game();
  const SrStudyFields before = view_.study_fields();
  // The user's own fields are saved only at the first series game; later games would otherwise
  // save the previous game's series fields.
  if (!saved_settings) saved_settings = before;
  // Built from the saved own fields, not from before, so a region turned off by one repetition
  // comes back in the next.
  view_.set_study_fields(sr_game_fields(*saved_settings, manager->sr_study_mode, hint));
  study_.state.session_game_mode = MODE_SPACED_REPETITION;

  // Undoes this method's changes when the study does not start: the fields as they were just
  // before, the game mode and the resume data.
  const auto roll_back = [&] {
    view_.set_study_fields(before);
    study_.state.session_game_mode.reset();
    study_.state.resume_session_data.reset();
  };
  try {
    // The slot's game keeps one record: a game begun before goes on in its own session row,
    // with its position, counters and time.
    std::optional<Row> record;
    // Looked up by session row and slot index; without a session id there is no record.
    if (manager->current_session_id) record = db_.sr_slot_study(*manager->current_session_id, slot.slot_index);
    if (record) {
      // The existing record is counted as continued, then read again so the resume data has its
      // current counters.
      db_.increment_session_continuation(record->get_int("Session_ID"));
      record = db_.get_session_stats(record->get_int("Session_ID"));
      study_.state.resume_session_data = record;
    }
    bool started = false;
    {
      // The old game's window goes; its study session row stays unfinished.
      study_view_.destroy_diagram_window();
      // restore_overrides returns at once while sr_starting is set, and end_series_study treats
      // the study as a series one.
      FlagScope starting(sr_starting);
      started = study_.start_study();
    }
    if (!started) {
      // The study start has told the user why.
      roll_back();
      end_series_study();
      view_.show_games_panel();
      return false;
    }
    // May be null; every use below checks it.
    const std::shared_ptr<GameStudyController> c = study_.state.game_controller;
    // A game paused before its record was kept: its position at least comes back.
    if (!record && manager->current_move_index > 0 && c) c->restore_to_move(manager->current_move_index);

    // Named as the study shows the game: with swapped colours the players change sides too.
    const Row shown = study_.shown_game().value_or(*game);
    // Info line: series progress, then the players, the result when known and the orientation when
    // it has a label.
    std::string info = manager->get_detailed_progress() + " | " +
                       trf("players_vs", {{"black", shown.get_optional_text("Black_Player").value_or(tr("unknown_player"))},
                                          {"white", shown.get_optional_text("White_Player").value_or(tr("unknown_player"))}});
    if (const std::string result = shown.get_text("Result"); !result.empty()) info += " (" + result + ")";
    if (const std::string label = orientation_label(study_.state.orientation); !label.empty())
      info += trf("line_orientation", {{"orientation", label}});
    study_view_.show_game_info(info);
    study_view_.show_feedback(trf("sr_feedback_repetition", {{"mode", sr_study_mode_label(manager->sr_study_mode)},
                                                             {"repetition", std::to_string(slot.repetition_number)}}),
                              FeedbackColor::Blue);
    study_view_.board2_enable_navigation();
    // Board 2 navigation starts at the last played move, or 0 without a controller.
    study_view_.board2_set_navigation_index(c ? static_cast<int>(c->played_moves.size()) : 0);
    // A resumed game shows its position and hint at once.
    if (c && c->current_move_index > 0) {
      study_view_.board2_render();
      study_view_.board2_show_hint();
      study_view_.render_diagram(nullptr);
    }
    // For a new record only: links the study session just created to the slot, so a later start
    // resumes it.
    if (!record && manager->current_session_id && study_.state.current_session_id) {
      try {
        db_.sr_link_slot_study(*manager->current_session_id, slot.slot_index, *study_.state.current_session_id);
      } catch (const std::exception& e) {
        // The game goes on; after a pause it would start a record of its own.
        logger()->error("Series game not linked to its study record: {}", e.what());
        study_view_.show_feedback(trf("error_prefix", {{"error", e.what()}}), FeedbackColor::Red);
      }
    }
    // Series buttons and menu turn on only after a start that worked.
    view_.set_series_buttons(true);
    update_menu_state(true);
    return true;
  } catch (const std::exception& e) {
    // Any exception after the fields were set ends the study, restores the fields and returns to
    // the games panel.
    logger()->error("Failed to start series game #{}: {}", slot.game_id, e.what());
    // A study left running behind the games panel could not be finished by the user.
    end_series_study();
    roll_back();
    view_.set_series_buttons(false);
    view_.show_games_panel();
    view_.error(tr("error"), trf("sr_failed_start_game", {{"error", e.what()}}));
    return false;
  }
}

// Ends a study only when it is a series game or one being started; other studies keep running.
void SpacedRepetitionFlow::end_series_study() {
  if (study_.state.is_studying && (study_.state.session_game_mode == MODE_SPACED_REPETITION || sr_starting)) {
    // With a record the study is suspended so that it can go on later; without one it is finished.
    if (study_.state.current_session_id)
      study_.suspend_session();
    else
      study_.finish_session(false);
  }
  view_.set_series_buttons(false);
}

bool SpacedRepetitionFlow::skip_deleted_game(const std::shared_ptr<SpacedRepetitionManager>& manager,
                                             const StudySlot& slot) {
  // A finished game must not stay on screen with the series' buttons while this is said.
  end_series_study();
  // The user is told which game and repetition are passed over before the slot moves on.
  view_.information(tr("sr_game_deleted_title"),
                    format_message(tr("sr_game_deleted"), {{"id", std::to_string(slot.game_id)},
                                                           {"repetition", std::to_string(slot.repetition_number)}}));
  try {
    // Stores the pass-over; if that fails, the slot stays current and nothing else starts. From
    // here start_game and this method call each other until a slot's game exists or the session
    // ends.
    manager->skip_current_slot();
  } catch (const std::exception& e) {
    logger()->error("Deleted game's slot not passed over: {}", e.what());
    view_.error(tr("error"), trf("sr_failed_start_game", {{"error", e.what()}}));
    return false;
  }
  // The deleted game held the last slot, so the session is complete and the series run ends.
  if (manager->is_session_completed()) {
    view_.information(tr("sr_session_complete_celebrate_title"),
                      trf("sr_session_completed_great", {{"number", std::to_string(
                                  manager->current_session ? manager->current_session->session_number : 0)}}));
    finish_series();
    return false;
  }
  // A choose-mode pick can be cancelled here too, which ends the series run.
  if (!prepare_manual_slot(*manager, manager->get_current_slot())) {
    finish_series();
    return false;
  }
  return start_game(manager, *manager->get_current_slot());
}

// ---- hooks ----

void SpacedRepetitionFlow::restore_overrides() {
  // The user's own fields come back after a series game, but not while a series game is being
  // started.
  if (sr_starting) return;
  if (saved_settings) {
    view_.set_study_fields(*saved_settings);
    saved_settings.reset();
    // The finish button and Edit Hints belong to series games only.
    view_.set_series_buttons(false);
  }
  // The series mode is cleared even when no fields were saved.
  if (study_.state.session_game_mode == MODE_SPACED_REPETITION) study_.state.session_game_mode.reset();
}

// Stores each finished move in the session row, so a resumed session starts there; other studies
// are ignored.
void SpacedRepetitionFlow::move_completed(int move_index) {
  if (!sr_manager || study_.state.session_game_mode != MODE_SPACED_REPETITION) return;
  sr_manager->save_progress(move_index);
}

std::string SpacedRepetitionFlow::next_slot_text(const SpacedRepetitionManager& manager,
                                                 const StudySlot& next) const {
  // A choose-mode first repetition has no game yet, because the user picks it.
  if (manager.game_selection_mode == "choose" && next.repetition_number == 1) return tr("sr_choose_new_game");
  return trf("summary_game", {{"game", std::to_string(next.game_id)}});
}

// Ends a finished series game: closes its study record, stores the slot result and moves on
// through after_game.
void SpacedRepetitionFlow::complete_game() {
  const std::shared_ptr<SpacedRepetitionManager> manager = sr_manager;
  const std::shared_ptr<GameStudyController> c = study_.state.game_controller;
  // Without a series or a controller, the study ends as an ordinary one.
  if (!manager || !c) {
    study_.finish_session(true);
    return;
  }
  StudyFlowState& st = study_.state;
  const int correct = st.successful_moves;
  // Every click of the game's record, across pauses and restarts.
  int total_attempts = c->move_guesser.total_moves_attempted;
  const std::optional<std::int64_t> session = st.current_session_id;
  int attempted = 0;
  std::optional<SessionAttemptBreakdown> breakdown;
  if (session) {
    try {
      // Attempted moves come from the record; when it counts 0, the move index reached is used.
      attempted = static_cast<int>(db_.get_session_attempted_move_count(*session));
      if (attempted == 0) attempted = c->current_move_index;
      // Closes the record with its totals, first-try count, time and final move index.
      db_.complete_session(*session, c->total_moves, attempted, correct, st.first_try_success,
                           study_.total_session_seconds(), c->current_move_index);
      // The record's attempt count replaces the controller's when it can be read.
      total_attempts = static_cast<int>(db_.get_session_attempt_count(*session));
      breakdown = db_.get_session_attempt_breakdown(*session);
    } catch (const std::exception& e) {
      // A failed save keeps the controller's values and still goes on to store the slot result.
      logger()->error("Series game's study session not saved: {}", e.what());
    }
  }
  // Also covers a missing record and a save that failed before the count was read.
  if (attempted == 0) attempted = c->current_move_index;
  // The record is closed, so the state no longer points at it.
  st.current_session_id.reset();

  // The slot index goes with the result, so continue_study can tell whether an unsaved result is
  // still for the current slot.
  if (!store_result(*manager, GameResult{manager->current_slot_index, attempted, correct, total_attempts})) {
    // As at a pause: the series stays, and the continue entry stores the result again.
    study_.finish_session(false);
    // The series manager stays, so continue_study can store the result again.
    view_.set_series_buttons(false);
    return;
  }
  // The attempt summary shows only when the breakdown could be read.
  if (breakdown) view_.information(tr("session_result_title"), session_summary_text(*breakdown));
  after_game(manager);
}

// Stores a slot result; on failure it keeps the result in unsaved_result_ and tells the user.
bool SpacedRepetitionFlow::store_result(SpacedRepetitionManager& manager, const GameResult& result) {
  try {
    // The last game of a session also completes the session, in the same commit.
    manager.complete_current_game(result.attempted, result.correct, result.total_attempts, true);
    unsaved_result_.reset();
    return true;
  } catch (const std::exception& e) {
    logger()->error("Series game result not saved: {}", e.what());
    unsaved_result_ = result;
    view_.error(tr("error"), trf("sr_failed_save_result", {{"error", e.what()}}));
    return false;
  }
}

// After a stored result: ends the series run when the session is done, otherwise offers the next
// slot.
void SpacedRepetitionFlow::after_game(const std::shared_ptr<SpacedRepetitionManager>& manager) {
  if (manager->is_session_completed()) {
    view_.information(tr("sr_session_complete_celebrate_title"),
                      trf("sr_session_completed_great", {{"number", std::to_string(
                                  manager->current_session ? manager->current_session->session_number : 0)}}));
    finish_series();
    return;
  }
  // A slot exists here, since the session is not completed.
  const StudySlot next = *manager->get_current_slot();
  // Declining ends the run; the next slot stays current in the stored session, so it can be
  // continued later.
  if (!view_.ask_yes_no(tr("sr_game_complete_title"),
                        trf("sr_game_complete_next", {{"next", next_slot_text(*manager, next)},
                                                      {"repetition", std::to_string(next.repetition_number)}}),
                        SrQuestionIcon::Information)) {
    finish_series();
    return;
  }
  if (!prepare_manual_slot(*manager, next)) {
    finish_series();
    return;
  }
  start_game(manager, *manager->get_current_slot());
}

// True when a series was running and was continued.
bool SpacedRepetitionFlow::continue_from_session() {
  if (!sr_manager) return false;
  continue_study();
  return true;
}

// ---- during a series ----

void SpacedRepetitionFlow::edit_hints() {
  // The running series' hints, or the defaults for its N, or for 5 without a schedule.
  if (!sr_manager) return;
  const SRHintConfig config =
      sr_manager->hint_config.value_or(SRHintConfig(sr_manager->schedule ? sr_manager->schedule->repetitions_per_game : 5));
  view_.open_hints_editor(config, [this](const SRHintConfig& c) { apply_hints(c); });
}

// Stores the new hints and restarts the current game with them.
void SpacedRepetitionFlow::apply_hints(const SRHintConfig& config) {
  const std::shared_ptr<SpacedRepetitionManager> manager = sr_manager;
  if (!manager) return;
  manager->update_hint_config(config);
  bool applied = true;
  if (const std::optional<StudySlot> slot = manager->get_current_slot()) {
    // The game restarts with the new hints at the move reached, as the same record.
    if (const auto& c = study_.state.game_controller; c && study_.state.session_game_mode == MODE_SPACED_REPETITION)
      manager->save_progress(c->current_move_index);
    applied = start_game(manager, *slot);
  }
  // The note shows only when the restart worked or no slot was current.
  if (applied)
    view_.information(tr("sr_hints_updated_title"), tr("sr_hints_updated"));
}

void SpacedRepetitionFlow::pause() {
  if (!view_.ask_yes_no(tr("sr_pause_title"), tr("sr_pause_question"),
                        SrQuestionIcon::Question))
    return;
  pause_quietly();
  view_.information(tr("sr_paused_title"), tr("sr_paused"));
}

// Pauses without asking: stores the move reached and interrupts the study, keeping sr_manager for
// continue_study.
void SpacedRepetitionFlow::pause_quietly() {
  if (sr_manager && study_.state.game_controller)
    sr_manager->save_progress(study_.state.game_controller->current_move_index);
  // An interrupted part of the game: its record stays open and counts no finished study.
  if (study_.state.current_session_id)
    study_.suspend_session();
  else
    study_.finish_session(false);
  view_.set_series_buttons(false);
}

void SpacedRepetitionFlow::stop() {
  if (!view_.ask_yes_no(tr("sr_stop_title"), tr("sr_stop_question"),
                        SrQuestionIcon::Warning))
    return;
  // An open session is marked completed before the series run is dropped.
  if (sr_manager && sr_manager->current_session_id) sr_manager->complete_session();
  finish_series();
  view_.information(tr("sr_stopped_title"), tr("sr_stopped"));
}

// Drops the running series from the flow: unsaved result, study, buttons, manager and menu state.
void SpacedRepetitionFlow::finish_series() {
  unsaved_result_.reset();
  study_.finish_session(false);
  view_.set_series_buttons(false);
  sr_manager.reset();
  update_menu_state(false);
}

// Resumes the running series' current slot; an unsaved result for that slot is stored instead of
// playing the game again.
void SpacedRepetitionFlow::continue_study() {
  const std::shared_ptr<SpacedRepetitionManager> manager = sr_manager;
  if (!manager) {
    view_.warning(tr("sr_no_active_title"), tr("sr_no_active"));
    return;
  }
  const std::optional<StudySlot> slot = manager->get_current_slot();
  if (!slot) {
    view_.information(tr("sr_session_complete_title"), tr("sr_current_complete"));
    update_menu_state(false);
    return;
  }
  // Only a result for the slot that is still current is used.
  if (unsaved_result_ && unsaved_result_->slot_index == manager->current_slot_index) {
    // The game was played to its end; only its result is missing.
    if (store_result(*manager, *unsaved_result_)) after_game(manager);
    return;
  }
  // A game whose restored position is already at its end is completed at once.
  if (start_game(manager, *slot)) {
    // An end reached before a restart whose result was never stored: the game ends now.
    const std::shared_ptr<GameStudyController> c = study_.state.game_controller;
    if (c && c->current_move_index > 0 && c->is_game_completed() &&
        study_.state.session_game_mode == MODE_SPACED_REPETITION)
      complete_game();
  }
}

// Statistics need a running series manager.
void SpacedRepetitionFlow::show_statistics() {
  if (!sr_manager) {
    view_.warning(tr("sr_no_data_title"), tr("sr_no_data"));
    return;
  }
  view_.open_statistics(sr_manager);
}

// ---- program start and menu ----

void SpacedRepetitionFlow::load_active_session() {
  try {
    // Checked first, so that no manager is built when there is no active session.
    if (!db_.sr_get_active_session()) {
      logger()->info("No unfinished series to restore");
      return;
    }
    auto manager = std::make_shared<SpacedRepetitionManager>(db_);
    if (!manager->resume_active_session(view_.available_game_ids())) return;
    sr_manager = manager;
    logger()->info("Restored series session {}, slot {}, move {}", manager->current_session->session_number,
                   manager->current_slot_index, manager->current_move_index);
    // Known now, so that the menu built next already shows it.
    menu_active = true;
    // The view's menu follows after the delay.
    view_.schedule(MENU_UPDATE_DELAY_MS, [this] { update_menu_state(true); });
  } catch (const std::exception& e) {
    logger()->error("Unfinished series not restored: {}", e.what());
    sr_manager.reset();
  }
}

// Ends the running series, if there is one.
void SpacedRepetitionFlow::progress_reset() {
  if (sr_manager) finish_series();
}

// Keeps menu_active and the view's menu in step.
void SpacedRepetitionFlow::update_menu_state(bool active) {
  menu_active = active;
  view_.set_menu_active(active);
}

}  // namespace tavo
