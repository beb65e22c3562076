#include "server/login_throttle.h"

#include <algorithm>

namespace tavo::server {
std::string throttle_pair_key(const std::string& name_key, const std::string& address) {
  return std::to_string(address.size()) + ":" + address + name_key;
}

int WindowCounter::count(const std::string& key, TimePoint now) {
  auto it = events_.find(key);
  if (it == events_.end()) return 0;
  auto& times = it->second;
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
    it = it->second.empty() || it->second.back() <= now - window_ ? events_.erase(it) : std::next(it);
  }
  while (events_.size() >= max_keys_) {
    auto quiet = std::min_element(events_.begin(), events_.end(),
                                  [](const auto& a, const auto& b) { return a.second.back() < b.second.back(); });
    events_.erase(quiet);
  }
}

LoginThrottle::LoginThrottle(ThrottleLimits limits)
    : limits_(limits),
      by_pair_(limits.window, limits.max_entries),
      by_address_(limits.window, limits.max_entries),
      by_name_(limits.window, limits.max_entries) {}

bool LoginThrottle::begin(const std::string& name_key, const std::string& address, TimePoint now) {
  std::lock_guard lock(mutex_);
  const std::string pair = throttle_pair_key(name_key, address);
  auto known = known_.find(pair);
  if (known != known_.end() && known->second <= now - limits_.remember_sign_ins) {
    known_.erase(known);
    known = known_.end();
  }
  if (by_pair_.count(pair, now) >= limits_.per_name_and_address ||
      by_address_.count(address, now) >= limits_.per_address ||
      (known == known_.end() && by_name_.count(name_key, now) >= limits_.per_name)) {
    return false;
  }
  by_pair_.add(pair, now);
  by_address_.add(address, now);
  by_name_.add(name_key, now);
  return true;
}

void LoginThrottle::succeeded(const std::string& name_key, const std::string& address, TimePoint now) {
  std::lock_guard lock(mutex_);
  const std::string pair = throttle_pair_key(name_key, address);
  by_pair_.forget(pair);
  by_address_.remove_latest(address);
  by_name_.remove_latest(name_key);
  if (known_.find(pair) == known_.end() && known_.size() >= limits_.max_entries) {
    known_.erase(std::min_element(known_.begin(), known_.end(),
                                  [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  known_[pair] = now;
}

std::size_t LoginThrottle::entries() {
  std::lock_guard lock(mutex_);
  return by_pair_.keys() + by_address_.keys() + by_name_.keys() + known_.size();
}

}  // namespace tavo::server
