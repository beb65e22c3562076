#pragma once
// Colours and line widths of a drawn board.
#include <string>

namespace tavo {

struct AppearanceSettings {
  std::string board_color = "#E8B06F";
  std::string line_color = "#000000";
  std::string black_stone_color = "#000000";
  std::string white_stone_color = "#FFFFFF";
  std::string markup_color = "#FF0000";
  std::string background_color = "#F5F5F5";
  int grid_line_width = 1;
  int stone_outline_width = 1;

  friend bool operator==(const AppearanceSettings&, const AppearanceSettings&) = default;
};

}  // namespace tavo
