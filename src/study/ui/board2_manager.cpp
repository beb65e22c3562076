/*
 * Shows the game as played so far. render_board replays the setup stones and the first shown moves
 * onto its own GoBoard, repaints the canvas and marks the last shown move. Navigation changes only
 * navigation_move_index before a redraw. The six step methods all go through navigate_to_move,
 * which clamps the index. Window shortcuts go through on_key. It clicks the matching button when
 * all six were given, so that the owner's button handling runs, and otherwise takes the step
 * directly. hint_shown_ and wrong_click_items_ track what is drawn, and both are reset on every
 * redraw.
 */
#include "study/ui/board2_manager.h"

#include <QAbstractButton>
#include <QShortcut>

#include <algorithm>
#include <stdexcept>

#include "rendering/board_geometry.h"
#include "study/ui/board_display.h"
#include "study/core/board_views.h"
#include "study/core/game_study_controller.h"
#include "study/core/hint_system.h"
#include "study/db/study_database.h"
#include "study/ui/scene_canvas.h"
#include "support/log.h"

namespace tavo {

namespace {

// Every shortcut carries this object name, so that a later manager on the same canvas can find and
// delete them.
constexpr const char* kKeyName = "board2_navigation_key";

auto logger() { return log::get("board2_manager"); }

}  // namespace

// The renderer's initializer has already run require_canvas, which throws on null, so the body
// dereferences canvas without a check.
Board2Manager::Board2Manager(SceneCanvas* canvas_, int board_size_, std::vector<QAbstractButton*> buttons,
                             ClickFn on_click_, StudyDatabase* study_db_)
    : canvas(canvas_),
      board_size(board_size_),
      margin(BoardGeometry::for_side(board_size_).margin),
      cell_size(BoardGeometry::for_side(board_size_).cell),
      board(19, 19),
      renderer(require_canvas(canvas_, "Board2Manager"), board, full_board_renderer_settings(cell_size), cell_size, margin),
      on_click(std::move(on_click_)),
      study_db(study_db_),
      self_(std::make_shared<Board2Manager*>(this)) {
  // Buttons are held as QPointer, so a button deleted elsewhere reads as null and is skipped.
  for (QAbstractButton* b : buttons) nav_buttons.emplace_back(b);
  read_display_settings();

  std::weak_ptr<Board2Manager*> weak = self_;
  canvas->set_on_click([weak](double x, double y, Qt::MouseButton button) {
    if (button != Qt::LeftButton) return;
    if (auto self = weak.lock()) (*self)->handle_press(x, y);
  });
  bind_keys();
  renderer.draw_board();
}

Board2Manager::~Board2Manager() {
  // Only shortcuts still alive are deleted. Those already destroyed with the canvas read as null.
  for (const QPointer<QShortcut>& s : shortcuts_) delete s.data();
}

void Board2Manager::bind_keys() {
  // A new manager on the same canvas takes the keys over, as it does the clicks.
  for (QShortcut* old : canvas->findChildren<QShortcut*>(kKeyName, Qt::FindDirectChildrenOnly)) delete old;
  // The order matches Step, and so matches the index into nav_buttons used by on_key.
  const std::pair<Qt::Key, Step> keys[] = {
      {Qt::Key_Home, Step::Start},     {Qt::Key_PageUp, Step::Back10},    {Qt::Key_Left, Step::Back1},
      {Qt::Key_Right, Step::Forward1}, {Qt::Key_PageDown, Step::Forward10}, {Qt::Key_End, Step::End},
  };
  for (const auto& [key, step] : keys) {
    // Window-wide, so the keys work whichever control of the panel has the focus; the
    // shortcut is active only while the canvas is visible.
    auto* shortcut = new QShortcut(QKeySequence(key), canvas.data());
    shortcut->setObjectName(kKeyName);
    shortcut->setContext(Qt::WindowShortcut);
    const Step s = step;
    // The shortcut is the connection's context, so deleting it in the destructor cuts the
    // connection and the lambda never runs on a destroyed manager.
    QObject::connect(shortcut, &QShortcut::activated, shortcut, [this, s] { on_key(s); });
    shortcuts_.emplace_back(shortcut);
  }
}

void Board2Manager::read_display_settings() {
  const BoardDisplaySettings d = read_board_display_settings(study_db, "board2_manager");
  apply_board_display_settings(renderer, d);
  // Kept here because apply_board_display_settings does not carry the marker style into the
  // renderer.
  last_move_marker = d.last_move_marker;
}

void Board2Manager::set_controller(GameStudyController* c) { controller = c; }

int Board2Manager::played_count() const {
  return controller ? static_cast<int>(controller->played_moves.size()) : 0;
}

void Board2Manager::render_board() {
  if (!controller) {
    logger()->warn("render_board called without a controller");
    return;
  }
  if (!canvas) return;
  read_display_settings();

  const std::vector<MoveRecord> moves = controller->get_played_moves();
  std::size_t shown = moves.size();
  // With navigation on, the index is clamped to the played moves. With 12 moves, an index of 15
  // shows 12 and an index of -3 shows 0. With navigation off, every move is shown.
  if (navigation_enabled) shown = static_cast<std::size_t>(std::clamp<long>(navigation_move_index, 0, static_cast<long>(moves.size())));
  std::vector<MoveRecord> setup;
  // Without a diagram renderer, the replay starts from an empty setup.
  if (controller->diagram_renderer) setup = controller->diagram_renderer->setup;
  replay_onto(board, setup, moves, shown);

  renderer.draw_board();
  // The canvas was cleared with everything drawn on it.
  hint_shown_ = false;
  wrong_click_items_.clear();

  // No marker is drawn when no move is shown.
  if (shown > 0) {
    const MoveRecord& last = moves[shown - 1];
    // The board's coordinates are 1-based, so the move's 0-based point is shifted by one. on_black
    // is true only when a black stone stands on that point.
    const bool on_black = board.get_stone(last.x + 1, last.y + 1) == StoneValue::black();
    draw_last_move_marker(*canvas, pixel(last.x), pixel(last.y), cell_size, last_move_marker, on_black);
  }
}

void Board2Manager::show_hint() {
  if (!controller || !canvas) return;
  const std::optional<HintRecord> hint = controller->get_hint_board2();
  clear_hint();
  if (!hint) {
    logger()->debug("No replay-board hint available yet");
    return;
  }
  draw_hint_on_canvas(*canvas, hint->region, margin, cell_size);
  hint_shown_ = true;
}

void Board2Manager::clear_hint() {
  if (!hint_shown_ || !canvas) return;
  clear_hint_from_canvas(*canvas);
  hint_shown_ = false;
}

void Board2Manager::show_hint_at(int x, int y, int size) {
  if (!canvas) return;
  clear_hint();
  if (size <= 0) return;
  // A new 19-line HintSystem builds the region, so no hint state of the controller is used or
  // changed.
  const HintRegion region = HintSystem(19).create_hint(x, y, size);
  draw_hint_on_canvas(*canvas, region, margin, cell_size);
  hint_shown_ = true;
}

void Board2Manager::enable_navigation() {
  navigation_enabled = true;
  for (const QPointer<QAbstractButton>& b : nav_buttons)
    if (b) b->setEnabled(true);
  // Nothing is redrawn here. The board already shows all moves, which matches this index.
  if (controller) navigation_move_index = played_count();
}

void Board2Manager::disable_navigation() {
  navigation_enabled = false;
  for (const QPointer<QAbstractButton>& b : nav_buttons)
    if (b) b->setEnabled(false);
  // navigation_enabled is already false, so this redraw shows every played move.
  render_board();
}

void Board2Manager::navigate_to_move(int move_index) {
  if (!navigation_enabled) {
    logger()->warn("Navigation not enabled");
    return;
  }
  if (!controller) {
    logger()->warn("navigate_to_move called without a controller");
    return;
  }
  // For example, going back 10 from index 3 gives -7, which is clamped to 0.
  navigation_move_index = std::clamp(move_index, 0, played_count());
  render_board();
}

void Board2Manager::nav_goto_start() { navigate_to_move(0); }

void Board2Manager::nav_goto_end() {
  if (controller) navigate_to_move(played_count());
}

void Board2Manager::nav_back_1() { navigate_to_move(navigation_move_index - 1); }

void Board2Manager::nav_forward_1() {
  // The circles are removed even while navigation is off and the step itself is refused.
  clear_wrong_click_hint();
  navigate_to_move(navigation_move_index + 1);
}

void Board2Manager::nav_back_10() { navigate_to_move(navigation_move_index - 10); }

void Board2Manager::nav_forward_10() { navigate_to_move(navigation_move_index + 10); }

void Board2Manager::show_wrong_click_hint(int x, int y, bool keep_existing) {
  if (!canvas) return;
  if (!keep_existing) clear_wrong_click_hint();
  // Each circle's item id is kept, so that circles can be removed without repainting the board.
  wrong_click_items_.push_back(draw_wrong_click_circle(*canvas, pixel(x), pixel(y)));
}

void Board2Manager::clear_wrong_click_hint() {
  if (canvas)
    for (ItemId id : wrong_click_items_) canvas->delete_item(id);
  wrong_click_items_.clear();
}

void Board2Manager::set_board_size(int size) {
  const BoardGeometry g = BoardGeometry::for_side(size);
  board_size = size;
  margin = g.margin;
  cell_size = g.cell;
  renderer.margin = margin;
  renderer.cell_size = cell_size;
  renderer.settings["cell_size"] = cell_size;
}

void Board2Manager::handle_press(double px, double py) {
  const BoardGeometry g{margin, cell_size};
  const std::optional<std::pair<int, int>> point = g.point_at(px, py);
  if (!point) return;
  if (on_click) {
    // The owner may replace or drop this manager from inside its handler.
    ClickFn handler = on_click;
    handler(point->first, point->second);
  }
}

void Board2Manager::on_key(Step step) {
  if (!navigation_enabled) return;
  const auto index = static_cast<std::size_t>(step);
  // The Step value indexes the buttons; for example, Back1 is 2, the "back 1" button. With any
  // other number of buttons, the step is taken directly.
  if (nav_buttons.size() == 6) {
    // A deleted or disabled button swallows the key, and no step is taken.
    if (QAbstractButton* b = nav_buttons[index]; b && b->isEnabled()) b->click();
    return;
  }
  take_step(step);
}

void Board2Manager::take_step(Step step) {
  switch (step) {
    case Step::Start: nav_goto_start(); break;
    case Step::Back10: nav_back_10(); break;
    case Step::Back1: nav_back_1(); break;
    case Step::Forward1: nav_forward_1(); break;
    case Step::Forward10: nav_forward_10(); break;
    case Step::End: nav_goto_end(); break;
  }
}

}  // namespace tavo
