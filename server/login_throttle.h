#pragma once
// Slows down password guessing without handing anyone a way to lock a user out.
//
// Every attempt is counted before its password is checked (so parallel guesses cannot slip
// past the count) and withdrawn when the password was right. An attempt is refused when, in
// the time window, there were too many failures
//  - for this name from this address (the guesser's own limit),
//  - from this address for any names (one address trying many names), or
//  - for this name from addresses the name has not signed in from before (many addresses
//    guessing one name). An address where the name signed in recently is not held back by
//    that count, so guessing from elsewhere never shuts the real user out.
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
  std::chrono::seconds remember_sign_ins{std::chrono::hours(24 * 30)};
  std::size_t max_entries = 20000;
};

// The rules above, wherever the counts are kept (in memory here; in the database where several
// processes share one).
class SignInThrottle {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  virtual ~SignInThrottle() = default;

  // Counts an attempt for this name (its comparison key) from this address (its limit group)
  // as a failure and answers true, or answers false and counts nothing when a limit is reached.
  virtual bool begin(const std::string& name_key, const std::string& address, TimePoint now) = 0;
  // The attempt's password was right: its count is withdrawn, the name's failures from this
  // address forgotten, and the address remembered as one the name signs in from.
  virtual void succeeded(const std::string& name_key, const std::string& address, TimePoint now) = 0;
};

// The key of a name and address pair in the throttle's tables.
std::string throttle_pair_key(const std::string& name_key, const std::string& address);

class LoginThrottle final : public SignInThrottle {
 public:
  explicit LoginThrottle(ThrottleLimits limits);

  bool begin(const std::string& name_key, const std::string& address, TimePoint now) override;
  void succeeded(const std::string& name_key, const std::string& address, TimePoint now) override;
  // Keys held in all tables (what the memory bound caps).
  std::size_t entries();

 private:
  ThrottleLimits limits_;
  std::mutex mutex_;
  WindowCounter by_pair_;
  WindowCounter by_address_;
  WindowCounter by_name_;
  std::map<std::string, TimePoint> known_;  // pair key -> last sign-in
};

}  // namespace tavo::server
