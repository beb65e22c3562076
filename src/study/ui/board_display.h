#pragma once
// What the diagram board and the replay board share in setting up their drawing: the
// renderer of an empty full board and the display settings read from the study database.
#include <string>

#include <nlohmann/json.hpp>

namespace tavo {

class GoBoardRenderer;
class SceneCanvas;
class StudyDatabase;

// The renderer settings of a full 19 x 19 board with coordinates.
nlohmann::json full_board_renderer_settings(int cell);

// The canvas, or std::invalid_argument naming `owner` when there is none.
SceneCanvas& require_canvas(SceneCanvas* canvas, const char* owner);

struct BoardDisplaySettings {
  bool show_coordinates = true;
  std::string coordinate_style = "numeric_alpha";
  std::string last_move_marker = "circle";  // "circle" or "cross"
};

// Reads show_coordinates, coordinate_style and last_move_marker; the defaults without a
// database or when it cannot be read (logged to `logger_name`). A stored null counts as
// "not true" and an empty style, since the defaults apply only to missing keys.
BoardDisplaySettings read_board_display_settings(StudyDatabase* db, const char* logger_name);

// Puts the coordinate settings into the renderer.
void apply_board_display_settings(GoBoardRenderer& renderer, const BoardDisplaySettings& s);

}  // namespace tavo
