// Cards are written with their seven members of old; suspension and misses stay unknown.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <SQLiteCpp/SQLiteCpp.h>
#include <nlohmann/json.hpp>

#include "study/core/mistakes.h"
#include "support/clock.h"
#include "support/sqlite_row.h"
#include "test_support/temp_dir.h"

namespace tavo {
namespace {

using namespace std::chrono;
using nlohmann::json;
using nlohmann::ordered_json;

class MistakesSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) old_tz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
    clock::set_fixed_now(sys_days{2024y / May / 1} + 9h);
  }
  void TearDown() override {
    clock::set_fixed_now(std::nullopt);
    if (old_tz_) setenv("TZ", old_tz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> old_tz_;
};

// The interface thread changes a card while a worker, on its own connection to the same
// file, sends the unsynced records and marks them. Promises fix the order of the steps:
// collect (worker) -> change (interface) -> mark and merge (worker).
TEST_F(MistakesSyncTest, CardChangedDuringASyncStaysUnsynced) {
  struct Case {
    const char* name;
    seconds gap;  // clock time between collecting and the change
  } cases[] = {{"change in the same second", 0s}, {"change seconds later", 3s}};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = (dir / "study.db").string();
    SQLite::Database ui(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    configure_connection(ui);
    MistakeStore store(ui);
    store.missed("h:a", 1, "2024-05-01");
    store.missed("h:a", 2, "2024-05-01");

    const json answer = json::parse(
        R"({"cards":[{"game":"s:9","move":3,"step":2,"due":"2024-05-08","lapses":0,"active":true,"at":"2024-04-30T12:00:00"}]})");
    std::promise<void> collected;
    std::promise<void> changed;
    std::shared_future<void> changed_signal = changed.get_future().share();
    std::exception_ptr worker_error;
    int merged = -1;
    std::size_t sent_cards = 0;

    std::thread worker([&] {
      bool signalled = false;
      try {
        SQLite::Database conn(path, SQLite::OPEN_READWRITE);
        configure_connection(conn);
        MistakeStore sync(conn);
        const ordered_json sent = sync.unsynced();
        sent_cards = sent["cards"].size();
        collected.set_value();
        signalled = true;
        changed_signal.wait();
        sync.mark_synced(sent);
        merged = sync.merge(answer);
      } catch (...) {
        worker_error = std::current_exception();
        if (!signalled) collected.set_value();
      }
    });

    collected.get_future().wait();
    clock::advance(c.gap);
    const Card changed_card = *store.found("h:a", 1, "2024-05-02");
    changed.set_value();
    worker.join();
    if (worker_error) std::rethrow_exception(worker_error);

    EXPECT_EQ(sent_cards, 2u);
    EXPECT_EQ(merged, 1);
    // Only the changed card is still to be sent; the untouched one and the received one are synced.
    EXPECT_EQ(store.unsynced(), (ordered_json{{"cards", ordered_json::array({card_record(changed_card)})},
                                              {"games", ordered_json::array()}}));
    EXPECT_EQ(store.card("s:9", 3), (Card{"s:9", 3, 2, "2024-05-08", 0, true, "2024-04-30T12:00:00"}));
  }
}

}  // namespace
}  // namespace tavo
