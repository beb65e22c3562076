// Any bytes as the body of the server's POST endpoints: every answer is a JSON object with a
// status the endpoints use, never a crash or an internal error. The first byte picks the
// endpoint; the progress endpoint is called signed in.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "server/credentials.h"
#include "server/study_server.h"
#include "server/user_names.h"

namespace {

struct Fixture {
  std::filesystem::path db = "/tmp/server_bodies_fuzz-" + std::to_string(getpid()) + ".db";
  std::string authorization;
  std::unique_ptr<tavo::server::StudyServer> server;

  Fixture() {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db.string() + suffix);
    tavo::server::ServerOptions options;
    options.db_path = db;
    options.password_cost = tavo::server::PasswordCost::minimal();
    server = std::make_unique<tavo::server::StudyServer>(options);
    auto& store = server->store();
    store.add_account("fuzzer", tavo::server::name_skeleton("fuzzer"),
                      tavo::server::hash_password("secret1", options.password_cost), std::nullopt);
    const std::string token = tavo::server::new_token();
    store.add_token(tavo::server::token_digest(token), store.find_account("fuzzer")->id,
                    std::chrono::system_clock::now() + std::chrono::hours(24 * 365));
    authorization = "Bearer " + token;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture f;
  if (size == 0) return 0;
  static const char* const kPaths[] = {"/api/auth/register", "/api/auth/login", "/api/games/1/report",
                                       "/api/study/progress"};
  const std::string path = kPaths[data[0] % 4];
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string answer;
  const int status = f.server->answer_post(path, body, path == kPaths[3] ? f.authorization : "", answer);
  if (status != 200 && status != 201 && status != 400 && status != 404 && status != 409 && status != 413 &&
      status != 429) std::abort();
  const auto json = nlohmann::json::parse(answer, nullptr, false);
  if (json.is_discarded() || !json.is_object()) std::abort();
  return 0;
}
