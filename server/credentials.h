#pragma once
// Secrets of the reference server: argon2id password hashes, random bearer tokens that are
// stored only as hashes, and constant-time comparison.
#include <cstddef>
#include <string>
#include <string_view>

namespace tavo::server {

// Work factors of the password hash; tests use the cheapest.
struct PasswordCost {
  unsigned long long ops;
  std::size_t mem_bytes;
  static PasswordCost interactive();
  static PasswordCost minimal();
};

// At most this many password hashes are computed at once (each takes its cost in memory);
// further callers wait.
constexpr int kConcurrentPasswordHashes = 2;
struct PasswordHashStats {
  std::size_t computed = 0;  // hashes and verifications since the start
  int most_at_once = 0;
};
PasswordHashStats password_hash_stats();

// Encoded argon2id hash (salt and parameters included). Throws std::runtime_error when
// the hash cannot be made (out of memory).
std::string hash_password(std::string_view password, PasswordCost cost);
// Whether the password matches an encoded hash; false for a malformed hash.
bool verify_password(std::string_view password, const std::string& encoded_hash);
// Spends the time of one verification without a stored hash, so that an unknown user name
// answers as slowly as a wrong password.
void verify_dummy_password(std::string_view password, PasswordCost cost);

// 32 random bytes as 64 hex digits.
std::string new_token();
// What is stored for a token: its SHA-256 in hex.
std::string token_digest(std::string_view token);
// Equality that takes the same time for every pair of texts of the same length.
bool equal_constant_time(std::string_view a, std::string_view b);

}  // namespace tavo::server
