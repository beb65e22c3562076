#pragma once
// Slows down password guessing without handing anyone a way to lock a user out.
//
// Every attempt is counted as a failure before its password is checked (so parallel guesses
// cannot slip past the count) and withdrawn when the password was right. Failures are counted
// per (name, address), per address and per name; a count is forgotten once `window` has passed
// since its last failure. An attempt is refused when
//  - this address failed `per_name_and_address` times on this name (the guesser's own limit);
//  - this address failed `per_address` times on any names and has failed on this name already:
//    past its limit an address gets one guess per name, and a shared address (NAT) is never
//    held back on names it did not fail on;
//  - the name failed `per_name` times from addresses it has not signed in from, and the last of
//    them was less than a growing delay ago (`first_delay`, doubling with each further failure,
//    at most `max_delay`). Addresses where the name signed in before are not held back by that
//    count, so guessing from elsewhere only slows strangers and never shuts the owner out.
// A refusal counts nothing. Registrations are counted per address the same way.
// Memory is bounded: each table keeps at most `max_entries` keys, dropping stale ones first
// and then the longest quiet.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tavo::server {

// Times of events per key within a sliding window, in at most `max_keys` keys.
class WindowCounter {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  WindowCounter(std::chrono::seconds window, std::size_t max_keys) : window_(window), max_keys_(max_keys) {}

  int count(const std::string& key, TimePoint now);
  void add(const std::string& key, TimePoint now);
  // Withdraws the latest event of the key.
  void remove_latest(const std::string& key);
  void forget(const std::string& key) { events_.erase(key); }
  std::size_t keys() const { return events_.size(); }

 private:
  void make_room(TimePoint now);

  std::chrono::seconds window_;
  std::size_t max_keys_;
  std::map<std::string, std::vector<TimePoint>> events_;
};

struct ThrottleLimits {
  int per_name_and_address = 5;
  int per_address = 20;
  int per_name = 30;
  std::chrono::seconds window{std::chrono::minutes(15)};
  std::chrono::seconds first_delay{std::chrono::seconds(2)};
  std::chrono::seconds max_delay{std::chrono::minutes(5)};
  std::chrono::seconds remember_sign_ins{std::chrono::hours(24 * 30)};
  std::size_t max_entries = 20000;
  // New accounts per address within their window (set from the server's options).
  int registrations_per_address = 5;
  std::chrono::seconds registration_window{std::chrono::hours(1)};
};

// Failures of one key: forgotten once the window has passed since the last.
struct FailureCount {
  int failures = 0;
  std::chrono::system_clock::time_point last{};
};

// What a throttle knows about one attempt.
struct AttemptCounts {
  FailureCount pair, address, name;
  bool known = false;  // the name signed in from this address before
};

struct ThrottleDecision {
  bool allowed = true;
  std::chrono::seconds retry_after{0};  // when refused: how long until an attempt may pass
  explicit operator bool() const { return allowed; }
};

// The rules above on counts already aged (a count past the window reads as zero).
ThrottleDecision decide_attempt(const AttemptCounts& counts, const ThrottleLimits& limits,
                                std::chrono::system_clock::time_point now);
// The count as it stands at `now`: zero once the window has passed since its last failure.
FailureCount aged(FailureCount count, std::chrono::seconds window, std::chrono::system_clock::time_point now);

// The rules above, wherever the counts are kept (in memory here; in the database where several
// processes share one).
class SignInThrottle {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  virtual ~SignInThrottle() = default;

  // Counts an attempt for this name (its comparison key) from this address (its limit group)
  // as a failure and lets it through, or refuses it and counts nothing.
  virtual ThrottleDecision begin(const std::string& name_key, const std::string& address, TimePoint now) = 0;
  // The attempt's password was right: its count is withdrawn, the name's failures from this
  // address forgotten, and the address remembered as one the name signs in from.
  virtual void succeeded(const std::string& name_key, const std::string& address, TimePoint now) = 0;
  // Whether the address may register another account (nothing counted).
  virtual bool registration_open(const std::string& address, TimePoint now) = 0;
  // Counts a registration from the address; false, counting nothing, past its limit.
  virtual bool count_registration(const std::string& address, TimePoint now) = 0;
};

// The key of a name and address pair in the throttle's tables.
std::string throttle_pair_key(const std::string& name_key, const std::string& address);

class LoginThrottle final : public SignInThrottle {
 public:
  explicit LoginThrottle(ThrottleLimits limits);

  ThrottleDecision begin(const std::string& name_key, const std::string& address, TimePoint now) override;
  void succeeded(const std::string& name_key, const std::string& address, TimePoint now) override;
  bool registration_open(const std::string& address, TimePoint now) override;
  bool count_registration(const std::string& address, TimePoint now) override;
  // Keys held in all tables (what the memory bound caps).
  std::size_t entries();

 private:
  using Table = std::map<std::string, FailureCount>;
  FailureCount read(Table& table, const std::string& key, std::chrono::seconds window, TimePoint now);
  void add_failure(Table& table, const std::string& key, std::chrono::seconds window, TimePoint now);
  void make_room(Table& table, std::chrono::seconds window, TimePoint now);

  ThrottleLimits limits_;
  std::mutex mutex_;
  Table by_pair_;
  Table by_address_;
  Table by_name_;
  Table registrations_;
  std::map<std::string, TimePoint> known_;  // pair key -> last sign-in
};

}  // namespace tavo::server
