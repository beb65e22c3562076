// The texts of a study: clock, statistics lines, the summary box, session descriptions.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "study/core/session_statistics.h"
#include "study/core/study_flow.h"
#include "study/localization/localization.h"

namespace tavo {

namespace {

// Puts a newline between entries but none after the last. An empty vector gives an empty string,
// and empty entries become blank lines.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// Returns 0 instead of dividing when whole is zero or negative; for example, 3 of 4 gives 75.
double percent(double part, double whole) { return whole > 0 ? part / whole * 100.0 : 0.0; }

// Substitutes fallback when the column's text is empty.
std::string name_or(const Row& game, const std::string& column, const std::string& fallback) {
  const std::string name = game.get_text(column);
  return name.empty() ? fallback : name;
}

}  // namespace

// Truncates to whole seconds and clamps negatives to zero. Hours appear only from 3600 s up, so
// 3725 s gives "01:02:05" and 125 s gives "02:05". Minutes wrap at 60, so they never exceed 59
// once hours show.
std::string format_clock(double seconds) {
  const long whole = seconds > 0 ? static_cast<long>(seconds) : 0;
  const long h = whole / 3600, m = whole / 60 % 60, s = whole % 60;
  if (h > 0) return fmt::format("{:02d}:{:02d}:{:02d}", h, m, s);
  return fmt::format("{:02d}:{:02d}", m, s);
}

// The percent is found over moves with one decimal. Wrong moves is moves minus found, clamped at
// zero, so found above moves never shows a negative count.
std::string attempt_stats_text(const AttemptStats& s) {
  return trf("attempt_stats", {{"found", std::to_string(s.found)},
                               {"moves", std::to_string(s.moves)},
                               {"percent", fmt::format("{:.1f}", percent(s.found, s.moves))},
                               {"wrong_moves", std::to_string(std::max(0, s.moves - s.found))},
                               {"clicks", std::to_string(s.clicks)},
                               {"wrong_clicks", std::to_string(s.wrong_clicks)},
                               {"first", std::to_string(s.first)},
                               {"second", std::to_string(s.second)},
                               {"third", std::to_string(s.third_plus)}});
}

// Builds the box line by line: game and mode, move counts, click counts, correct clicks per
// attempt number, wrong clicks per attempt number only when there were any, then the time. Empty
// strings become blank separator lines after joining.
std::string session_summary_text(const SessionAttemptBreakdown& b) {
  const Row& s = b.session;
  std::vector<std::string> lines = {
      trf("summary_game", {{"game", s.get_text("Game_ID")}}),
      trf("summary_mode", {{"mode", stats_mode_label(s.get_text("Game_Mode"))}}),
      "",
      trf("summary_moves_completed",
          {{"done", std::to_string(b.moves_attempted)}, {"total", s.get_text("Total_Moves", "0")}}),
      trf("summary_correct_moves",
          {{"count", std::to_string(b.moves_guessed)}, {"percent", fmt::format("{:.1f}", b.move_accuracy)}}),
      trf("summary_wrong_moves", {{"count", std::to_string(b.wrong_moves)}}),
      "",
      trf("summary_total_clicks", {{"count", std::to_string(b.total_clicks)}}),
      trf("summary_wrong_clicks", {{"count", std::to_string(b.wrong_clicks)}}),
      "",
      tr("summary_correct_by_attempt"),
  };
  // Correct-click percentages are shares of moves attempted. When no moves count as attempted,
  // moves guessed is the base instead, and when both are zero percent() yields 0.
  const double base = b.moves_attempted > 0 ? static_cast<double>(b.moves_attempted)
                                            : static_cast<double>(b.moves_guessed);
  bool any_correct = false;
  // The map iterates in ascending attempt number, so lines read attempt 1, 2, 3 in order. Zero or
  // negative counts are skipped.
  for (const auto& [k, count] : b.correct_by_attempt) {
    if (count <= 0) continue;
    any_correct = true;
    lines.push_back(trf("summary_attempt_line",
                        {{"attempt", std::to_string(k)},
                         {"count", std::to_string(count)},
                         {"percent", fmt::format("{:.1f}", percent(static_cast<double>(count), base))}}));
  }
  // Shown when no attempt number had a positive count, which includes an empty map.
  if (!any_correct) lines.push_back(tr("summary_no_correct"));
  if (b.wrong_clicks > 0) {
    lines.push_back("");
    lines.push_back(tr("summary_wrong_by_attempt"));
    for (const auto& [k, count] : b.wrong_by_attempt) {
      if (count <= 0) continue;
      // Wrong-click percentages use total clicks as the base, unlike the correct-click lines,
      // which use moves.
      lines.push_back(trf(
          "summary_wrong_attempt_line",
          {{"attempt", std::to_string(k)},
           {"count", std::to_string(count)},
           {"percent", fmt::format("{:.1f}", percent(static_cast<double>(count), static_cast<double>(b.total_clicks)))}}));
    }
  }
  // The time always reads minutes:seconds, with minutes not wrapped at 60, so 3725 s shows
  // "62:05", unlike format_clock.
  const double duration = s.get_real("Duration_Seconds", 0.0);
  const long whole = duration > 0 ? static_cast<long>(duration) : 0;
  lines.push_back("");
  lines.push_back(trf("time_label", {{"time", fmt::format("{:02d}:{:02d}", whole / 60, whole % 60)}}));
  return join_lines(lines);
}

// A leading newline, then five "label: value" lines. Completion has one decimal and a percent
// sign, the first-try average has one decimal and no sign, and total time is converted to minutes.
std::string statistics_summary_text(const StudyOverallStats& s) {
  return fmt::format("\n{}: {}\n{}: {}\n{}: {:.1f}%\n{}: {:.1f}\n{}: {}", tr("sessions"), s.total_sessions,
                     tr("total_time"), trf("minutes_short", {{"minutes", fmt::format("{:.1f}", s.total_time_seconds / 60.0)}}),
                     tr("completion"), s.avg_completion, tr("first_try_short"), s.avg_first_try,
                     tr("unique_games_studied"), s.unique_games);
}

std::string continue_description(const Row& session) {
  std::string mode = session.get_text("Game_Mode");
  // Sessions stored without a mode are described as full study.
  if (mode.empty()) mode = MODE_FULL_STUDY;
  // Keeps the date and HH:MM of the ISO timestamp and turns the 'T' separator into a space; substr
  // keeps a shorter string whole.
  std::string started = session.get_text("Started_At").substr(0, 16);
  std::replace(started.begin(), started.end(), 'T', ' ');
  return trf("continue_description", {{"game", session.get_text("Game_ID")},
                                      {"mode", stats_mode_label(mode)},
                                      {"move", session.get_text("Current_Move_Index", "0")},
                                      {"total", session.get_text("Total_Moves", "0")},
                                      {"started", started}});
}

std::string game_line_text(const Row& game, const StudyFlowSettings& s, const Orientation& orientation) {
  // Names black before white, each falling back to the unknown-player text; the result follows in
  // brackets only when it is stored.
  std::string line = trf("players_vs", {{"black", name_or(game, "Black_Player", tr("unknown_player"))},
                                        {"white", name_or(game, "White_Player", tr("unknown_player"))}});
  const std::string result = game.get_text("Result");
  if (!result.empty()) line += " (" + result + ")";
  if (s.game_mode == MODE_GUESS_NEXT_MOVE) {
    // Any colour other than "black" or "white" reads as playing both.
    const std::string colour = tr(s.play_as_color == "black"   ? "play_as_black"
                                  : s.play_as_color == "white" ? "play_as_white"
                                                               : "play_as_both");
    line += trf("line_play_as", {{"colour", colour}});
  } else if (s.game_mode == MODE_SEQUENTIAL) {
    line += trf("line_memorize", {{"count", std::to_string(s.sequential_chunk_size)}});
  }
  // An orientation whose label is empty adds nothing to the line.
  if (const std::string shown = orientation_label(orientation); !shown.empty())
    line += trf("line_orientation", {{"orientation", shown}});
  return line;
}

std::string studied_title(const Row& game) {
  // Missing names show as "?", joined by an en dash.
  return name_or(game, "Black_Player", "?") + " – " + name_or(game, "White_Player", "?");
}

}  // namespace tavo
