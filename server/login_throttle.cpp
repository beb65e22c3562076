#include "server/login_throttle.h"

#include <algorithm>
#include <cctype>

namespace tavo::server {
namespace {

// Names are unique without regard to ASCII case, so their failures count together.
std::string name_key(const std::string& username) {
  std::string key = username;
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  return key;
}

constexpr std::size_t kForgetStaleAbove = 10000;

}  // namespace

LoginThrottle::LoginThrottle(int max_per_name, int max_per_address, std::chrono::seconds window)
    : max_per_name_(max_per_name), max_per_address_(max_per_address), window_(window) {}

int LoginThrottle::count(Failures& failures, const std::string& key, TimePoint now) {
  auto it = failures.find(key);
  if (it == failures.end()) return 0;
  auto& times = it->second;
  while (!times.empty() && times.front() <= now - window_) times.pop_front();
  if (times.empty()) {
    failures.erase(it);
    return 0;
  }
  return static_cast<int>(times.size());
}

void LoginThrottle::forget_stale(Failures& failures, TimePoint now) {
  if (failures.size() < kForgetStaleAbove) return;
  for (auto it = failures.begin(); it != failures.end();) {
    it = (it->second.empty() || it->second.back() <= now - window_) ? failures.erase(it) : std::next(it);
  }
}

bool LoginThrottle::allowed(const std::string& username, const std::string& address, TimePoint now) {
  std::lock_guard lock(mutex_);
  return count(by_name_, name_key(username), now) < max_per_name_ &&
         count(by_address_, address, now) < max_per_address_;
}

void LoginThrottle::record_failure(const std::string& username, const std::string& address, TimePoint now) {
  std::lock_guard lock(mutex_);
  forget_stale(by_name_, now);
  forget_stale(by_address_, now);
  by_name_[name_key(username)].push_back(now);
  by_address_[address].push_back(now);
}

void LoginThrottle::record_success(const std::string& username) {
  std::lock_guard lock(mutex_);
  by_name_.erase(name_key(username));
}

}  // namespace tavo::server
