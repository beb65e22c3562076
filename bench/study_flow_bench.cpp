// What one click costs the interface thread in a study, without the drawing: the guess, the
// click record, the move completion with its progress save, the hints and the texts, on the
// 268-move Honinbo game with a real study database file.
#include <benchmark/benchmark.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "corpus.h"
#include "study/core/mistakes.h"
#include "study/core/static_diagram.h"
#include "study/core/study_flow.h"
#include "study/db/study_database.h"

namespace {

using namespace tavo;

// The windows' part done as cheaply as possible, except that the boards ask the controller
// for their hints as the real ones do.
class QuietView : public StudyFlowView {
 public:
  std::shared_ptr<GameStudyController> controller;

  void show_study_panel() override {}
  void show_games_panel() override {}
  void show_game_info(const std::string&) override {}
  void show_feedback(const std::string&, FeedbackColor) override {}
  void show_attempt_stats(const std::string&) override {}
  void show_timer(const std::string&) override {}
  void show_statistics_summary(const std::string&) override {}
  void enable_session_buttons() override {}
  void set_pause_button_text(const std::string&) override {}
  void set_prev_chunk_button(bool) override {}
  void set_view_buttons(bool) override {}
  void set_auto_button_text(const std::string&) override {}
  void reset_study_panel() override {}
  void create_replay_board(std::shared_ptr<GameStudyController> c, bool) override { controller = std::move(c); }
  void board2_render() override {}
  void board2_show_hint() override {
    if (controller) benchmark::DoNotOptimize(controller->get_hint_board2());
  }
  void board2_clear_hint() override {}
  void board2_show_hint_at(int, int, int) override {}
  void board2_show_wrong_click(int, int, bool) override {}
  void board2_clear_wrong_click() override {}
  void board2_enable_navigation() override {}
  void board2_disable_navigation() override {}
  bool board2_navigation_enabled() const override { return true; }
  int board2_navigation_index() const override { return 0; }
  void board2_set_navigation_index(int) override {}
  void board2_navigate(NavStep) override {}
  void board2_navigate_to(int) override {}
  void open_diagram_window(std::shared_ptr<GameStudyController>) override {}
  bool has_diagram_window() const override { return true; }
  void destroy_diagram_window() override {}
  void render_diagram(const Row*) override {}
  void diagram_show_hint() override {
    if (controller) benchmark::DoNotOptimize(controller->get_hint_board1());
  }
  void diagram_clear_hint() override {}
  int diagram_board_size() const override { return 0; }
  TimerId schedule(int, std::function<void()>) override { return ++timers; }
  void cancel(TimerId) override {}
  void information(const std::string&, const std::string&) override {}
  void warning(const std::string&, const std::string&) override {}
  void error(const std::string&, const std::string&) override {}
  ContinueChoice ask_continue_choice(const std::string&, const std::string&) override {
    return ContinueChoice::Cancel;
  }

 private:
  TimerId timers = 0;
};

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Study {
  bench::ScratchDir dir;
  StudyDatabase db{dir.path() / "study.db"};
  MistakeStore store{db.connection()};
  QuietView view;
  Row game;
  std::vector<std::pair<int, int>> points;
  std::unique_ptr<StudyFlow> flow;

  explicit Study(const std::string& mode) {
    const std::string sgf = read_text(TAVO_GAMES_DIR "/honinbo-51-game-5.sgf");
    game.set("Game_ID", std::int64_t{1});
    game.set("SGF", sgf);
    game.set("Black_Player", std::string("Cho Chikun"));
    game.set("White_Player", std::string("Ryu Shikun"));
    for (const auto& m : parse_main_line(sgf).moves) points.emplace_back(m.x, m.y);
    StudyFlowHooks h;
    h.settings = [mode] {
      StudyFlowSettings s;
      s.game_mode = mode;
      return s;
    };
    h.selected_game_id = [] { return std::optional<std::int64_t>(1); };
    h.get_game = [this](std::int64_t) { return std::optional<Row>(game); };
    flow = std::make_unique<StudyFlow>(db, &store, view, h);
  }
  void restart() {
    flow->finish_session();
    flow->start_study();
  }
};

// One correct click, the completed move included; a new study starts when the game ends.
void BM_StudyCorrectClick(benchmark::State& state, const std::string& mode) {
  Study s(mode);
  s.flow->start_study();
  std::size_t next = 0;
  for (auto _ : state) {
    if (next == s.points.size()) {
      state.PauseTiming();
      s.restart();
      next = 0;
      state.ResumeTiming();
    }
    const auto [x, y] = s.points[next++];
    s.flow->board1_click(x, y);
  }
  // A wrong click would be timed as well: show that they were all found.
  state.counters["missed"] = static_cast<double>(s.flow->state.total_attempts - s.flow->state.successful_moves);
}
BENCHMARK_CAPTURE(BM_StudyCorrectClick, full_study, std::string(MODE_FULL_STUDY))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StudyCorrectClick, sequential, std::string(MODE_SEQUENTIAL))->Unit(benchmark::kMicrosecond);

// One wrong click: its record and the hint refresh; every third places the move.
void BM_StudyWrongClick(benchmark::State& state) {
  Study s(MODE_FULL_STUDY);
  s.flow->start_study();
  for (auto _ : state) {
    if (!s.flow->state.game_controller || s.flow->state.game_controller->is_game_completed()) {
      state.PauseTiming();
      s.restart();
      state.ResumeTiming();
    }
    const int index = s.flow->state.game_controller->current_move_index;
    const auto [x, y] = s.points[static_cast<std::size_t>(index)];
    s.flow->board1_click(x == 0 ? 18 : 0, y);
  }
}
BENCHMARK(BM_StudyWrongClick)->Unit(benchmark::kMicrosecond);

}  // namespace
