#pragma once
// Slows down password guessing: too many failed sign-ins for one user name, or from one
// address, within a time window refuse further attempts until older failures age out.
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace tavo::server {

class LoginThrottle {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  LoginThrottle(int max_per_name, int max_per_address, std::chrono::seconds window);

  // Whether an attempt for this name from this address may be checked now.
  bool allowed(const std::string& username, const std::string& address, TimePoint now);
  void record_failure(const std::string& username, const std::string& address, TimePoint now);
  // A successful sign-in forgets the name's failures (not the address's).
  void record_success(const std::string& username);

 private:
  using Failures = std::map<std::string, std::deque<TimePoint>>;
  int count(Failures& failures, const std::string& key, TimePoint now);
  void forget_stale(Failures& failures, TimePoint now);

  const int max_per_name_;
  const int max_per_address_;
  const std::chrono::seconds window_;
  std::mutex mutex_;
  Failures by_name_;
  Failures by_address_;
};

}  // namespace tavo::server
