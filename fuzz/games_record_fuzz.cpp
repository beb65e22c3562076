// Any bytes as a record for the games database: decoding gives UTF-8 or a TextDecodeError,
// labelling never changes the move string, and the move string, its count and its hash agree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "games_db/games_db.h"
#include "games_db/sgf_encoding.h"
#include "support/utf8.h"

namespace {

constexpr std::pair<const char*, const char*> kTextProperties[] = {
    {"PB", "Black_Player"}, {"PW", "White_Player"}, {"RE", "Result"}, {"EV", "Event"}, {"GC", "Game_Comment"}};

bool is_hex16(const std::string& s) {
  if (s.size() != 16) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

void check_record(std::string_view sgf) {
  using tavo::GamesDatabase;
  const std::string moves = GamesDatabase::extract_main_line(sgf);
  // Every move is ";B[" or ";W[" + a point + "]".
  std::size_t parsed = 0;
  for (std::size_t i = 0; i < moves.size(); ++parsed) {
    if (moves.size() - i < 4 || moves[i] != ';' || (moves[i + 1] != 'B' && moves[i + 1] != 'W') || moves[i + 2] != '[')
      std::abort();
    const std::size_t close = moves.find(']', i + 3);
    if (close == std::string::npos) std::abort();
    i = close + 1;
  }
  if (moves.size() > sgf.size()) std::abort();
  const std::string hash = GamesDatabase::generate_move_hash(moves);
  if (moves.empty() != hash.empty() || (!hash.empty() && !is_hex16(hash))) std::abort();
  const int count = GamesDatabase::count_moves_in_sgf(sgf);
  // The count is the number of ";" in the move string, so a ";" inside a point adds to it.
  if (count < 0 || static_cast<std::size_t>(count) < parsed ||
      static_cast<std::size_t>(count) != static_cast<std::size_t>(std::count(moves.begin(), moves.end(), ';')))
    std::abort();
  const tavo::Row meta = GamesDatabase::extract_sgf_metadata(sgf);
  if (!meta.has("Board_Size")) std::abort();
  // Text columns agree with the plain reading: the first "<id>[" anywhere, up to the next "]".
  for (const auto& [id, column] : kTextProperties) {
    const std::size_t pos = sgf.find(std::string(id) + "[");
    const std::size_t end = pos == std::string_view::npos ? pos : sgf.find(']', pos + 3);
    if (end == std::string_view::npos) {
      if (meta.has(column)) std::abort();
      continue;
    }
    const std::string value = meta.get_text(column, "<missing>");
    if (sgf.substr(pos + 3, end - pos - 3).find(value) == std::string_view::npos) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  check_record(bytes);
  std::string text;
  try {
    text = tavo::decode_sgf_bytes(bytes);
  } catch (const tavo::TextDecodeError&) {
    return 0;
  }
  if (tavo::utf8::first_invalid(text) != std::string::npos) std::abort();
  check_record(text);
  const std::string labelled = tavo::label_sgf_as_utf8(text);
  if (tavo::GamesDatabase::extract_main_line(labelled) != tavo::GamesDatabase::extract_main_line(text)) std::abort();
  return 0;
}
