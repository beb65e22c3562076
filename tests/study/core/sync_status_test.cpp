/*
 * Checks SyncStatus, which counts failed syncs in a row to choose the wait before the next try. It
 * also turns its state into the status line and the tooltip. A success clears the count and the
 * next try, and the texts follow the Localization language.
 */
#include "study/core/sync_status.h"

#include <gtest/gtest.h>

#include <vector>

#include "study/localization/localization.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

TEST(SyncStatusTest, RetriesWaitLongerAfterEachFailureUpToAQuarterOfAnHour) {
  // The wait starts at 30 s and doubles with each failure; the sixth, 960 s, is held to 900 s.
  const std::vector<std::pair<int, std::chrono::seconds>> cases = {
      {1, 30s}, {2, 60s}, {3, 120s}, {4, 240s}, {5, 480s}, {6, 900s}, {7, 900s}, {40, 900s}};
  for (const auto& [failures, wait] : cases) EXPECT_EQ(SyncStatus::retry_delay(failures), wait) << failures;
}

TEST(SyncStatusTest, TheLineAndTooltipFollowTheState) {
  Localization::set_language("en");
  const clock::TimePoint at = *clock::parse_local_iso("2026-03-01T09:12:30");
  SyncStatus s;
  EXPECT_EQ(s.line_text(), "not synced yet");
  s.started();
  EXPECT_EQ(s.line_text(), "syncing…");
  // The first failure at 09:12:30 waits 30 s, so the tooltip gives 09:13 as the next try.
  EXPECT_EQ(s.failed("Cannot connect to the server (connection refused)", at), 30s);
  EXPECT_EQ(s.line_text(), "not synced: Cannot connect to the server (connection refused)");
  EXPECT_EQ(s.tooltip(),
            "The last sync failed: Cannot connect to the server (connection refused)\n"
            "Next try at 09:13; File menu \"Sync now\" tries at once.");
  EXPECT_EQ(s.failed("The server did not answer in time", at + 30s), 60s);
  EXPECT_EQ(s.failures_in_a_row(), 2);
  s.succeeded(at + 2min);
  EXPECT_EQ(s.line_text(), "synced at 09:14");
  EXPECT_EQ(s.failures_in_a_row(), 0);
  EXPECT_FALSE(s.next_try());
  // The count starts again after a success.
  EXPECT_EQ(s.failed("x", at + 3min), 30s);
  s.reset();
  EXPECT_EQ(s.state(), SyncStatus::State::waiting);

  Localization::set_language("uk");
  s.succeeded(at);
  EXPECT_EQ(s.line_text(), "синхронізовано о 09:12");
  Localization::set_language("en");
}

}  // namespace
}  // namespace tavo
