/*
 * Helpers shared by both board managers: the renderer settings of a full board with coordinates, a
 * canvas check that throws, and reading the three display settings from the study database and
 * applying them to a renderer.
 */
#include "study/ui/board_display.h"

#include <stdexcept>

#include "rendering/board_renderer.h"
#include "study/db/study_database.h"
#include "support/log.h"

namespace tavo {

nlohmann::json full_board_renderer_settings(int cell) {
  return nlohmann::json{{"board_type", "Full Board"},
                        {"cell_size", cell},
                        {"show_coordinates", true},
                        {"coordinate_style", "numeric_alpha"}};
}

SceneCanvas& require_canvas(SceneCanvas* canvas, const char* owner) {
  if (!canvas) throw std::invalid_argument(std::string(owner) + " needs a canvas");
  return *canvas;
}

BoardDisplaySettings read_board_display_settings(StudyDatabase* db, const char* logger_name) {
  BoardDisplaySettings out;
  if (!db) return out;
  try {
    // value_or("") turns a stored null into an empty string, which the comparisons below treat as
    // "not true" and "not cross".
    const std::string show = db->get_setting("show_coordinates", "true").value_or("");
    const std::string style = db->get_setting("coordinate_style", "numeric_alpha").value_or("");
    const std::string marker = db->get_setting("last_move_marker", "circle").value_or("");
    // Only the exact text "true" turns coordinates on; "True" or "1" turn them off.
    out.show_coordinates = show == "true";
    out.coordinate_style = style;
    // Any stored value other than "cross" falls back to "circle".
    out.last_move_marker = marker == "cross" ? "cross" : "circle";
  } catch (const std::exception& e) {
    log::get(logger_name)->warn("Display settings not readable, using defaults: {}", e.what());
    // The whole default struct is returned, so values read before the failure are dropped.
    return BoardDisplaySettings{};
  }
  return out;
}

void apply_board_display_settings(GoBoardRenderer& renderer, const BoardDisplaySettings& s) {
  renderer.show_coordinates = s.show_coordinates;
  renderer.settings["show_coordinates"] = s.show_coordinates;
  renderer.settings["coordinate_style"] = s.coordinate_style;
}

}  // namespace tavo
