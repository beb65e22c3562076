// Any text must give a main line on the 19 x 19 grid, and the diagrams cut from it must
// account for every move exactly once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "study/core/static_diagram.h"

namespace {

bool on_grid(const tavo::MoveRecord& m) {
  // Both coordinates must fall in 0 to 18, and the colour must be black or white.
  return m.x >= 0 && m.x < 19 && m.y >= 0 && m.y < 19 &&
         (m.color == tavo::StoneColor::BLACK || m.color == tavo::StoneColor::WHITE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tavo::StaticDiagramRenderer renderer(text);
  for (const auto& m : renderer.setup)
    if (!on_grid(m)) std::abort();
  for (const auto& m : renderer.moves)
    if (!on_grid(m)) std::abort();
  // Two entries per point at most: 2 × 361 = 722.
  if (renderer.setup.size() > 2 * 19 * 19) std::abort();

  for (const char* mode : {"all", "2", "3", "4", "moves"}) {
    std::size_t placed = 0;
    // The count carries over from one diagram to the next, so the moves must run 1, 2, 3 … across
    // all diagrams in order.
    int next = 1;
    for (const tavo::StaticDiagram& d : renderer.generate_diagrams(mode, 7)) {
      for (const auto& dm : d.moves) {
        if (dm.move_number != next++) std::abort();
        const auto rec = renderer.get_move_at(dm.move_number);
        if (!rec || rec->x != dm.x || rec->y != dm.y || rec->color != dm.color) std::abort();
      }
      std::size_t later = 0;
      // A point played three times has a list of 3: one stone is drawn and 2 footnotes are added.
      for (const auto& [p, list] : d.overlaps) later += list.size() - 1;
      if (d.stones.size() + later != d.moves.size() || d.get_footnotes().size() != later) std::abort();
      placed += d.moves.size();
    }
    // In every mode, the diagrams together must hold every move.
    if (placed != renderer.moves.size()) std::abort();
  }
  return 0;
}
