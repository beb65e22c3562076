/*
 * Builds the per-repetition hint table of a series and looks pairs up by 1-based repetition
 * number. It writes the table as JSON text by hand and reads it back through nlohmann's
 * non-throwing parse, checking every element. try_from_json turns the format error into no value.
 */
#include "study/core/sr_hint_config.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

namespace tavo {
namespace {

// Rows for repetitions 1 to 5; the constructor pads beyond them with a default SRHint, (0, hide).
constexpr std::array<SRHint, 5> kDefaultHints = {{
    {5, true},
    {7, true},
    {8, true},
    {10, false},
    {0, true},
}};

// The value of a JSON integer that fits an int; no value for anything else.
std::optional<int> small_int(const nlohmann::json& v) {
  constexpr auto lo = std::numeric_limits<int>::min();
  constexpr auto hi = std::numeric_limits<int>::max();
  // Unsigned JSON numbers are checked on their own so that one above the int64 range is never read
  // back as negative; 4000000000 exceeds hi and gives no value.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(hi)) return static_cast<int>(u);
  } else if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= lo && i <= hi) return static_cast<int>(i);
  }
  return std::nullopt;
}

}  // namespace

SRHintConfig::SRHintConfig(int repetitions) {
  // A negative count runs no iteration and leaves an empty table.
  for (int r = 0; r < repetitions; ++r)
    hints.push_back(r < static_cast<int>(kDefaultHints.size()) ? kDefaultHints[r] : SRHint{});
}

SRHint SRHintConfig::get_hint_for_repetition(int repetition) const {
  // With five repetitions, repetition 0 or 6 gives (0, hide).
  if (repetition < 1 || repetition > repetition_count()) return SRHint{};
  return hints[repetition - 1];
}

void SRHintConfig::update_hint(int repetition, int region_size, bool hide_numbers) {
  if (repetition < 1 || repetition > repetition_count()) return;
  hints[repetition - 1] = SRHint{region_size, hide_numbers};
}

std::string SRHintConfig::to_json() const {
  std::string out = "[";
  for (std::size_t i = 0; i < hints.size(); ++i) {
    if (i > 0) out += ", ";
    out += "[" + std::to_string(hints[i].region_size) + ", " +
           (hints[i].hide_numbers ? "true" : "false") + "]";
  }
  return out + "]";
}

SRHintConfig SRHintConfig::from_json(const std::string& text) {
  // With exceptions off, text that does not parse yields a discarded value, which is no array and
  // so throws below.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_array()) throw SRHintConfigError("Hint configuration is not a JSON array: " + text);
  // Starts empty so each array element adds exactly one repetition; "[]" gives zero repetitions.
  SRHintConfig config(0);
  for (const auto& item : doc) {
    std::optional<int> size;
    // An element such as [5.5, true], [5] or [5, 1] leaves size unset and throws.
    if (item.is_array() && item.size() == 2 && item[1].is_boolean()) size = small_int(item[0]);
    if (!size)
      throw SRHintConfigError("Hint configuration entry is not [size, hide]: " + item.dump());
    // A region is 0 (none) to 10 intersections; a stored value outside is taken at the nearest end.
    config.hints.push_back(SRHint{std::clamp(*size, 0, 10), item[1].get<bool>()});
  }
  return config;
}

std::optional<SRHintConfig> SRHintConfig::try_from_json(const std::string& text) {
  try {
    return from_json(text);
  } catch (const SRHintConfigError&) {
    return std::nullopt;
  }
}

}  // namespace tavo
