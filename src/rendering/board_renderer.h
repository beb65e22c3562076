#pragma once
// Draws a GoBoard on a Canvas: board fill, grid, star points, stones and numbered stones,
// coordinate labels. Owners draw their own items on top after every draw_board.
#include <string_view>

#include <nlohmann/json.hpp>

#include "board/appearance.h"
#include "board/go_board.h"
#include "rendering/canvas.h"

namespace tavo {

class GoBoardRenderer {
 public:
  // Tags of the items the renderer draws; board, grid, star points and labels carry none.
  static constexpr std::string_view STONE_TAG = "stone";
  static constexpr std::string_view TEXT_TAG = "text";

  // `settings` keys (all optional): cell_size, board_color, show_coordinates (read here),
  // coordinates_mode, coordinate_style, border_thickness (read at every draw_board).
  // A value that is not an object counts as an empty one. Neither canvas nor board is owned;
  // both must outlive the renderer.
  GoBoardRenderer(Canvas& canvas, const GoBoard& board, nlohmann::json settings = nlohmann::json::object(),
                  int cell = 30, int margin_px = 40);

  // Clears every item of the canvas, whoever drew it, then draws the board and its stones.
  void draw_board();
  // One stone or marker centred on the canvas pixel (x, y); no stone draws nothing.
  void draw_stone(double x, double y, const StoneValue& stone);
  // The same from a text form; text that is no stone value ("Empty", "") draws nothing.
  void draw_stone(double x, double y, std::string_view stone);
  // Sets cell size and margin and redraws; the grid size is always taken from the board.
  void resize_board(int columns, int rows, int cell = 30, int margin_px = 40);

  // Canvas pixel of a 1-based board coordinate.
  double pixel_x(int x) const { return margin + (x - 1) * static_cast<double>(cell_size); }
  double pixel_y(int y) const { return margin + (y - 1) * static_cast<double>(cell_size); }

  Canvas* canvas;
  const GoBoard* board;
  nlohmann::json settings;
  int cell_size;
  int margin;
  AppearanceSettings appearance;
  bool show_coordinates = true;
  int num_x;
  int num_y;

 private:
  const nlohmann::json* setting(const char* key) const;
  void draw_coordinates();
};

}  // namespace tavo
