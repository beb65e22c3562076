/*
 * Throttles password guessing and registration in memory. begin reads the pair, address and name
 * counts and lets decide_attempt judge them. It then counts an allowed attempt in all three tables
 * under one mutex, and succeeded later withdraws that count and marks the address as known for the
 * name. Each table is capped by max_entries. WindowCounter keeps per-key event times in a sliding
 * window with a similar key cap.
 */
#include "server/login_throttle.h"

#include <algorithm>

namespace tavo::server {
namespace {

using Clock = std::chrono::system_clock;

// Whole seconds to wait until `until`, at least one.
std::chrono::seconds wait_until(Clock::time_point until, Clock::time_point now) {
  // Rounds up so that waiting the returned time is enough: 1.2 s left gives 2 s, and a time
  // already passed gives 1 s.
  const auto left = std::chrono::ceil<std::chrono::seconds>(until - now);
  return std::max(left, std::chrono::seconds(1));
}

}  // namespace

std::string throttle_pair_key(const std::string& name_key, const std::string& address) {
  // The address length prefix keeps apart pairs that would otherwise join alike: address "a" with
  // name "bc" gives "1:abc", while address "ab" with name "c" gives "2:abc".
  return std::to_string(address.size()) + ":" + address + name_key;
}

FailureCount aged(FailureCount count, std::chrono::seconds window, Clock::time_point now) {
  // A count whose last failure was exactly one window ago is already forgotten.
  if (count.failures > 0 && count.last <= now - window) return {};
  return count;
}

ThrottleDecision decide_attempt(const AttemptCounts& c, const ThrottleLimits& limits, Clock::time_point now) {
  // The pair limit holds even on an address the name signed in from, so a known address gives a
  // guesser no unlimited tries.
  if (c.pair.failures >= limits.per_name_and_address) return {false, wait_until(c.pair.last + limits.window, now)};
  if (c.known) return {};
  // Past its own limit an address keeps one guess per name: nobody behind it is held back on
  // a name it never failed on.
  if (c.address.failures >= limits.per_address && c.pair.failures > 0) {
    return {false, wait_until(c.pair.last + limits.window, now)};
  }
  if (c.name.failures >= limits.per_name) {
    // Each failure past per_name doubles the delay, with the shift capped at 20. With defaults, 30
    // failures give 2 s, 33 give 16 s, and 38 give 512 s, capped to 300 s.
    const int doublings = std::min(c.name.failures - limits.per_name, 30);
    const auto delay = std::min<std::chrono::seconds>(limits.first_delay * (1LL << std::min(doublings, 20)),
                                                      limits.max_delay);
    if (now < c.name.last + delay) return {false, wait_until(c.name.last + delay, now)};
  }
  return {};
}

int WindowCounter::count(const std::string& key, TimePoint now) {
  auto it = events_.find(key);
  if (it == events_.end()) return 0;
  auto& times = it->second;
  // Times are appended in call order, so stale ones lead; an event exactly one window old is
  // dropped.
  times.erase(times.begin(), std::find_if(times.begin(), times.end(), [&](TimePoint t) { return t > now - window_; }));
  if (times.empty()) {
    events_.erase(it);
    return 0;
  }
  return static_cast<int>(times.size());
}

void WindowCounter::add(const std::string& key, TimePoint now) {
  if (events_.find(key) == events_.end() && events_.size() >= max_keys_) make_room(now);
  events_[key].push_back(now);
}

void WindowCounter::remove_latest(const std::string& key) {
  auto it = events_.find(key);
  if (it == events_.end()) return;
  if (!it->second.empty()) it->second.pop_back();
  if (it->second.empty()) events_.erase(it);
}

void WindowCounter::make_room(TimePoint now) {
  for (auto it = events_.begin(); it != events_.end();) {
    // Stale keys go first; this also leaves no empty vector, so back() below is valid.
    it = it->second.empty() || it->second.back() <= now - window_ ? events_.erase(it) : std::next(it);
  }
  // Then the key with the oldest latest event goes, until one slot frees.
  while (events_.size() >= max_keys_) {
    auto quiet = std::min_element(events_.begin(), events_.end(),
                                  [](const auto& a, const auto& b) { return a.second.back() < b.second.back(); });
    events_.erase(quiet);
  }
}

LoginThrottle::LoginThrottle(ThrottleLimits limits) : limits_(limits) {}

FailureCount LoginThrottle::read(Table& table, const std::string& key, std::chrono::seconds window, TimePoint now) {
  auto it = table.find(key);
  if (it == table.end()) return {};
  const FailureCount count = aged(it->second, window, now);
  if (count.failures == 0) table.erase(it);
  return count;
}

void LoginThrottle::add_failure(Table& table, const std::string& key, std::chrono::seconds window, TimePoint now) {
  if (table.find(key) == table.end() && table.size() >= limits_.max_entries) make_room(table, window, now);
  FailureCount& count = table[key];
  // A stale count restarts at one rather than adding to failures from an earlier window.
  count = aged(count, window, now);
  ++count.failures;
  count.last = now;
}

void LoginThrottle::make_room(Table& table, std::chrono::seconds window, TimePoint now) {
  std::erase_if(table, [&](const auto& entry) { return aged(entry.second, window, now).failures == 0; });
  if (table.size() < limits_.max_entries) return;
  // The quietest tenth goes at once, so that a flood of new keys does not sort on every attempt.
  std::vector<TimePoint> lasts;
  lasts.reserve(table.size());
  for (const auto& [key, count] : table) lasts.push_back(count.last);
  // With 20000 entries, drop is 2000. cut is the 2000th oldest last-failure time, so at least drop
  // entries match and the loop removes exactly drop, leaving room for the new key.
  const std::size_t drop = std::max<std::size_t>(1, table.size() / 10);
  std::nth_element(lasts.begin(), lasts.begin() + static_cast<std::ptrdiff_t>(drop - 1), lasts.end());
  const TimePoint cut = lasts[drop - 1];
  std::size_t dropped = 0;
  for (auto it = table.begin(); it != table.end() && dropped < drop;) {
    if (it->second.last <= cut) {
      it = table.erase(it);
      ++dropped;
    } else {
      ++it;
    }
  }
}

ThrottleDecision LoginThrottle::begin(const std::string& name_key, const std::string& address, TimePoint now) {
  std::lock_guard lock(mutex_);
  const std::string pair = throttle_pair_key(name_key, address);
  auto known = known_.find(pair);
  // A sign-in older than remember_sign_ins no longer exempts the address from the address and name
  // rules.
  if (known != known_.end() && known->second <= now - limits_.remember_sign_ins) {
    known_.erase(known);
    known = known_.end();
  }
  // Counts are read before this attempt is added, so it is judged only on earlier failures; read
  // also erases counts that have aged out.
  AttemptCounts counts{read(by_pair_, pair, limits_.window, now), read(by_address_, address, limits_.window, now),
                       read(by_name_, name_key, limits_.window, now), known != known_.end()};
  const ThrottleDecision decision = decide_attempt(counts, limits_, now);
  if (!decision) return decision;
  add_failure(by_pair_, pair, limits_.window, now);
  add_failure(by_address_, address, limits_.window, now);
  add_failure(by_name_, name_key, limits_.window, now);
  return decision;
}

void LoginThrottle::succeeded(const std::string& name_key, const std::string& address, TimePoint now) {
  std::lock_guard lock(mutex_);
  const std::string pair = throttle_pair_key(name_key, address);
  // The whole pair count goes, while address and name lose only the one failure this attempt added
  // in begin.
  by_pair_.erase(pair);
  for (auto* table : {&by_address_, &by_name_}) {
    const std::string& key = table == &by_address_ ? address : name_key;
    auto it = table->find(key);
    if (it != table->end() && --it->second.failures <= 0) table->erase(it);
  }
  if (known_.find(pair) == known_.end() && known_.size() >= limits_.max_entries) {
    known_.erase(std::min_element(known_.begin(), known_.end(),
                                  [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  known_[pair] = now;
}

bool LoginThrottle::registration_open(const std::string& address, TimePoint now) {
  std::lock_guard lock(mutex_);
  return read(registrations_, address, limits_.registration_window, now).failures <
         limits_.registrations_per_address;
}

bool LoginThrottle::count_registration(const std::string& address, TimePoint now) {
  std::lock_guard lock(mutex_);
  // Check and count under one lock, so two concurrent registrations cannot both take the last
  // slot.
  if (read(registrations_, address, limits_.registration_window, now).failures >=
      limits_.registrations_per_address) {
    return false;
  }
  add_failure(registrations_, address, limits_.registration_window, now);
  return true;
}

std::size_t LoginThrottle::entries() {
  std::lock_guard lock(mutex_);
  return by_pair_.size() + by_address_.size() + by_name_.size() + registrations_.size() + known_.size();
}

}  // namespace tavo::server
