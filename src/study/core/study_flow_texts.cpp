// The texts of a study: clock, statistics lines, the summary box, session descriptions.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "study/core/study_flow.h"
#include "study/localization/localization.h"

namespace tavo {

namespace {

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

double percent(double part, double whole) { return whole > 0 ? part / whole * 100.0 : 0.0; }

std::string name_or(const Row& game, const std::string& column, const std::string& fallback) {
  const std::string name = game.get_text(column);
  return name.empty() ? fallback : name;
}

}  // namespace

std::string format_clock(double seconds) {
  const long whole = seconds > 0 ? static_cast<long>(seconds) : 0;
  const long h = whole / 3600, m = whole / 60 % 60, s = whole % 60;
  if (h > 0) return fmt::format("{:02d}:{:02d}:{:02d}", h, m, s);
  return fmt::format("{:02d}:{:02d}", m, s);
}

std::string attempt_stats_text(const AttemptStats& s) {
  return fmt::format("Moves: {}/{} ({:.1f}%) | Wrong moves: {} | Clicks: {} | Wrong clicks: {} | 1st: {} | "
                     "2nd: {} | 3rd+: {}",
                     s.found, s.moves, percent(s.found, s.moves), std::max(0, s.moves - s.found), s.clicks,
                     s.wrong_clicks, s.first, s.second, s.third_plus);
}

std::string session_summary_text(const SessionAttemptBreakdown& b) {
  const Row& s = b.session;
  std::vector<std::string> lines = {
      "Game #" + s.get_text("Game_ID"),
      "Mode: " + s.get_text("Game_Mode"),
      "",
      fmt::format("Moves completed: {}/{}", b.moves_attempted, s.get_text("Total_Moves", "0")),
      fmt::format("Correct moves: {} ({:.1f}%)", b.moves_guessed, b.move_accuracy),
      fmt::format("Wrong / auto-placed moves: {}", b.wrong_moves),
      "",
      fmt::format("Total clicks: {}", b.total_clicks),
      fmt::format("Wrong clicks: {}", b.wrong_clicks),
      "",
      "Correct by attempt:",
  };
  const double base = b.moves_attempted > 0 ? static_cast<double>(b.moves_attempted)
                                            : static_cast<double>(b.moves_guessed);
  bool any_correct = false;
  for (const auto& [k, count] : b.correct_by_attempt) {
    if (count <= 0) continue;
    any_correct = true;
    lines.push_back(fmt::format("  Attempt {}: {} ({:.1f}%)", k, count, percent(static_cast<double>(count), base)));
  }
  if (!any_correct) lines.push_back("  No correct moves recorded.");
  if (b.wrong_clicks > 0) {
    lines.push_back("");
    lines.push_back("Wrong clicks by attempt:");
    for (const auto& [k, count] : b.wrong_by_attempt) {
      if (count <= 0) continue;
      lines.push_back(fmt::format("  Attempt {}: {} ({:.1f}% of clicks)", k, count,
                                  percent(static_cast<double>(count), static_cast<double>(b.total_clicks))));
    }
  }
  const double duration = s.get_real("Duration_Seconds", 0.0);
  const long whole = duration > 0 ? static_cast<long>(duration) : 0;
  lines.push_back("");
  lines.push_back(fmt::format("Time: {:02d}:{:02d}", whole / 60, whole % 60));
  return join_lines(lines);
}

std::string statistics_summary_text(const StudyOverallStats& s) {
  return fmt::format("\n{}: {}\n{}: {:.1f} min\n{}: {:.1f}%\n{}: {:.1f}\n{}: {}", tr("sessions"), s.total_sessions,
                     tr("total_time"), s.total_time_seconds / 60.0, tr("completion"), s.avg_completion,
                     tr("first_try_short"), s.avg_first_try, tr("unique_games_studied"), s.unique_games);
}

std::string continue_description(const Row& session) {
  std::string mode = session.get_text("Game_Mode");
  if (mode.empty()) mode = MODE_FULL_STUDY;
  std::string started = session.get_text("Started_At").substr(0, 16);
  std::replace(started.begin(), started.end(), 'T', ' ');
  return fmt::format("Game #{}, {}, move {}/{}, {}", session.get_text("Game_ID"), mode,
                     session.get_text("Current_Move_Index", "0"), session.get_text("Total_Moves", "0"), started);
}

std::string game_line_text(const Row& game, const StudyFlowSettings& s) {
  std::string line = name_or(game, "Black_Player", "Unknown") + " vs " + name_or(game, "White_Player", "Unknown");
  const std::string result = game.get_text("Result");
  if (!result.empty()) line += " (" + result + ")";
  if (s.game_mode == MODE_GUESS_NEXT_MOVE) {
    const std::string colour = s.play_as_color == "black" ? "Black" : s.play_as_color == "white" ? "White" : "Both";
    line += " - Play as: " + colour;
  } else if (s.game_mode == MODE_SEQUENTIAL) {
    line += fmt::format(" - Memorize {} moves", s.sequential_chunk_size);
  }
  return line;
}

std::string studied_title(const Row& game) {
  return name_or(game, "Black_Player", "?") + " – " + name_or(game, "White_Player", "?");
}

}  // namespace tavo
