/*
 * Wraps libsodium for the server's secrets: argon2id password hashing and verification, random hex
 * tokens and constant-time comparison. Each function that calls libsodium first runs
 * ensure_sodium, which sets the library up once per process. Hashing and verification both hold a
 * HashGate while they work. The gate caps how many run at once and counts them for
 * password_hash_stats.
 */
#include "server/credentials.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include <sodium.h>

#include "support/sha256.h"

namespace tavo::server {
namespace {

void ensure_sodium() {
  static std::once_flag once;
  // If sodium_init fails, the exception leaves call_once without marking the flag, so the next
  // call tries again.
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  });
}

// Admits kConcurrentPasswordHashes computations at once.
class HashGate {
 public:
  // Blocks until fewer than kConcurrentPasswordHashes computations are running. The destructor
  // frees the place and wakes one waiter, so the gate's lifetime brackets exactly one hash or
  // verification.
  HashGate() {
    std::unique_lock lock(mutex_);
    free_.wait(lock, [] { return running_ < kConcurrentPasswordHashes; });
    ++running_;
    ++stats_.computed;
    stats_.most_at_once = std::max(stats_.most_at_once, running_);
  }
  ~HashGate() {
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    free_.notify_one();
  }
  static PasswordHashStats stats() {
    std::lock_guard lock(mutex_);
    return stats_;
  }

 private:
  static inline std::mutex mutex_;
  static inline std::condition_variable free_;
  static inline int running_ = 0;
  static inline PasswordHashStats stats_;
};

}  // namespace

PasswordHashStats password_hash_stats() { return HashGate::stats(); }

PasswordCost PasswordCost::interactive() {
  return {crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE, crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE};
}

PasswordCost PasswordCost::minimal() {
  return {crypto_pwhash_argon2id_OPSLIMIT_MIN, crypto_pwhash_argon2id_MEMLIMIT_MIN};
}

std::string hash_password(std::string_view password, PasswordCost cost) {
  ensure_sodium();
  char out[crypto_pwhash_argon2id_STRBYTES];
  HashGate gate;
  if (crypto_pwhash_argon2id_str(out, password.data(), password.size(), cost.ops, cost.mem_bytes) != 0) {
    throw std::runtime_error("cannot hash a password");
  }
  return out;
}

bool verify_password(std::string_view password, const std::string& encoded_hash) {
  ensure_sodium();
  HashGate gate;
  return crypto_pwhash_argon2id_str_verify(encoded_hash.c_str(), password.data(), password.size()) == 0;
}

void verify_dummy_password(std::string_view password, PasswordCost cost) {
  // The dummy hash is made once, with the cost given on the first call; later calls reuse it
  // whatever cost they pass.
  static const std::string dummy = hash_password("not a password of anyone", cost);
  verify_password(password, dummy);
}

std::string new_token() {
  ensure_sodium();
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[2 * sizeof bytes + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  return hex;
}

std::string token_digest(std::string_view token) { return sha256_hex(token); }

bool equal_constant_time(std::string_view a, std::string_view b) {
  ensure_sodium();
  if (a.size() != b.size()) return false;
  return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tavo::server
