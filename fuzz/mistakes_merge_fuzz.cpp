// Merges arbitrary JSON into an empty in-memory deck, then writes the deck's records out
// again, as the sync would after a merge.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "study/core/mistakes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json received = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (received.is_discarded()) return 0;

  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  tavo::MistakeStore store(db);
  const int changed = store.merge(received);
  if (changed < 0) __builtin_trap();
  store.mark_synced(received);
  // Whatever was stored must still write as JSON, and merging it again changes nothing.
  const nlohmann::ordered_json out = store.unsynced();
  (void)out.dump();
  for (const tavo::Card& c : store.due("9999-12-31")) (void)tavo::card_record(c).dump();
  nlohmann::ordered_json again = nlohmann::ordered_json::object();
  again["cards"] = nlohmann::ordered_json::array();
  for (const tavo::Card& c : store.due("9999-12-31")) again["cards"].push_back(tavo::card_record(c));
  if (store.merge(again) != 0) __builtin_trap();
  return 0;
}
