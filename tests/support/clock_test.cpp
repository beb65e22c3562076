/*
 * Tests the clock helpers' stamp formats, time-zone handling, pinned time and parsing, then checks
 * fixed SHA-256 digests and repeatable seeded random draws. The fixture forces TZ to UTC so local
 * and UTC forms agree. TearDown unpins the clock and clears TZ, and tzset is called each time so
 * the C library rereads the zone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/clock.h"
#include "support/random.h"
#include "support/sha256.h"

namespace tavo {
namespace {

using namespace std::chrono;

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    clock::set_fixed_now(std::nullopt);
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(ClockTest, StampFormsLeaveOutAZeroFraction) {
  struct Case {
    long long micros;
    const char* local;
    const char* sql;
  } cases[] = {
      {1700000000LL * 1000000, "2023-11-14T22:13:20", "2023-11-14 22:13:20"},
      {1700000000LL * 1000000 + 5, "2023-11-14T22:13:20.000005", "2023-11-14 22:13:20"},
      {1700000000LL * 1000000 + 123456, "2023-11-14T22:13:20.123456", "2023-11-14 22:13:20"},
      {-1, "1969-12-31T23:59:59.999999", "1969-12-31 23:59:59"},
  };
  // A zero fraction is left out of the local form, and any other fraction prints as six digits.
  // The SQL form always drops the fraction. -1 microsecond lands one microsecond before the epoch,
  // and the seconds are floored rather than rounded toward zero.
  for (const Case& c : cases) {
    clock::TimePoint t{microseconds(c.micros)};
    EXPECT_EQ(clock::local_iso(t), c.local);
    EXPECT_EQ(clock::utc_sql(t), c.sql);
    // utc_iso_seconds is the SQL form with the space at index 10 replaced by T.
    EXPECT_EQ(clock::utc_iso_seconds(t), std::string(c.sql).replace(10, 1, "T"));
  }
}

TEST_F(ClockTest, LocalStampsFollowTheTimeZone) {
  // In POSIX notation EET-2 is two hours east of UTC, so 22:13:20 UTC becomes 00:13:20 local on
  // the next day. The UTC form is unchanged.
  setenv("TZ", "EET-2", 1);
  tzset();
  clock::TimePoint t{seconds(1700000000)};
  EXPECT_EQ(clock::local_iso(t), "2023-11-15T00:13:20");
  EXPECT_EQ(clock::local_date(t), "2023-11-15");
  EXPECT_EQ(clock::utc_iso_seconds(t), "2023-11-14T22:13:20");
  EXPECT_EQ(clock::parse_local_iso("2023-11-15T00:13:20"), t);
}

TEST_F(ClockTest, PinnedClockAdvancesOnlyWhenTold) {
  clock::TimePoint t{seconds(1700000000)};
  clock::set_fixed_now(t);
  EXPECT_EQ(clock::now(), t);
  // Advancing by 90 seconds moves the pinned clock from 22:13:20 to 22:14:50.
  clock::advance(seconds(90));
  EXPECT_EQ(clock::now_local_iso(), "2023-11-14T22:14:50");
}

TEST_F(ClockTest, ParsesStampsAndDates) {
  // A space separator and a one-digit fraction are both accepted, and the fraction prints back
  // padded to six digits.
  auto t = clock::parse_local_iso("2024-02-29 10:00:00.5");
  ASSERT_TRUE(t);
  EXPECT_EQ(clock::local_iso(*t), "2024-02-29T10:00:00.500000");
  EXPECT_FALSE(clock::parse_local_iso("yesterday"));
  // Days count from the epoch, so the day after it is 1. An impossible day of the month gives no
  // value.
  EXPECT_EQ(clock::parse_date_days("1970-01-02"), 1);
  EXPECT_FALSE(clock::parse_date_days("2023-02-30"));
  EXPECT_EQ(clock::date_from_days(*clock::parse_date_days("2024-02-28") + 1), "2024-02-29");
}

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(RandomTest, SeedingRepeatsTheDraws) {
  // Reseeding with the same value must repeat the same draws across two different ranges.
  random::seed(42);
  long a = random::uniform_int(-5, 5), b = random::uniform_int(0, 1000);
  random::seed(42);
  EXPECT_EQ(random::uniform_int(-5, 5), a);
  EXPECT_EQ(random::uniform_int(0, 1000), b);
}

}  // namespace
}  // namespace tavo
