// Saving the sign-in files when the disk refuses: the old file stays whole, no temporary file is
// left beside it, and the answer tells the user what will not be remembered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "study/auth/auth_manager.h"
#include "study/auth/json_file.h"
#include "test_support/temp_dir.h"

namespace tavo {
namespace {

using ::testing::HasSubstr;
using test::TempDir;

// Files larger than `bytes` cannot be written while it lives, as on a full disk; this holds for
// root too. The signal such a write raises is ignored, so the write fails with EFBIG instead.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class SignInFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_);
    // A session signed in offline as "ann", with notes of another version kept beside it that
    // make every save of the file larger than the limit below.
    nlohmann::ordered_json data;
    data["session"] = {{"username", "ann"}, {"mode", "offline"}, {"offline", true}};
    data["notes"] = std::string(16384, 'n');
    old_session_ = data.dump(2) + "\n";
    test::write_file(session_file(), old_session_);
    test::write_file(token_file(), R"({"token": "t0", "username": "ann", "cached_at": "2026-03-01T10:00:00"})");
    old_token_ = test::read_file(token_file());
  }
  std::unique_ptr<AuthManager> manager() {
    // No request is made: nothing here talks to a server.
    return std::make_unique<AuthManager>(session_file(), remote::ServerConfig::from_url("http://127.0.0.1:9"),
                                         token_file());
  }
  std::filesystem::path session_file() const { return folder_ / ".study_auth.json"; }
  std::filesystem::path token_file() const { return folder_ / ".study_token_cache.json"; }

  TempDir home_;
  std::filesystem::path folder_ = home_.path() / ".tavo";
  std::string old_session_, old_token_;
};

TEST_F(SignInFilesTest, AFailedSaveKeepsTheOldFileAndTellsTheUser) {
  const std::vector<std::string> files = {".study_auth.json", ".study_token_cache.json"};
  auto m = manager();
  AuthResult offline;
  {
    FileSizeLimit limit(4096);
    offline = m->login_offline("bob");
  }
  // Signed in for this run, and told that it will not last.
  EXPECT_TRUE(offline.success);
  EXPECT_EQ(m->get_current_user(), "bob");
  ASSERT_TRUE(offline.warning);
  EXPECT_THAT(*offline.warning, HasSubstr("could not be saved"));
  EXPECT_THAT(*offline.warning, HasSubstr(session_file().string()));
  EXPECT_EQ(test::read_file(session_file()), old_session_);
  EXPECT_EQ(names_in(folder_), files);
  EXPECT_EQ(manager()->get_current_user(), "ann");

  AuthResult out;
  {
    FileSizeLimit limit(4096);
    out = m->logout();
  }
  EXPECT_FALSE(m->is_logged_in());
  ASSERT_TRUE(out.warning);
  EXPECT_THAT(*out.warning, HasSubstr("next start may sign you in again"));
  EXPECT_EQ(test::read_file(session_file()), old_session_);
  EXPECT_EQ(test::read_file(token_file()), "{}\n");  // the small file could be written
  EXPECT_EQ(names_in(folder_), files);
  EXPECT_EQ(manager()->get_current_user(), "ann");

  // Once the disk takes it again, nothing is left over from the failures.
  EXPECT_FALSE(m->login_offline("cy").warning);
  EXPECT_EQ(manager()->get_current_user(), "cy");
  EXPECT_EQ(names_in(folder_), files);
}

TEST(SaveJsonObject, FailuresLeaveNoTemporaryFileAndSayWhy) {
  struct Case {
    const char* name;
    const char* reason;
  };
  for (const Case& c : {Case{"parent is a regular file", "Not a directory"},
                        Case{"a folder stands at the file's place", "Is a directory"}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::path file;
    if (std::string(c.reason) == "Not a directory") {
      test::write_file(dir / "blocker", "x");
      file = dir / "blocker" / "auth.json";
    } else {
      std::filesystem::create_directories(dir / "auth.json" / "inside");
      file = dir / "auth.json";
    }
    std::string error;
    EXPECT_FALSE(auth::save_json_object(file, {{"a", 1}}, 0600, "test", &error));
    EXPECT_EQ(error, "Cannot write " + file.string() + ": " + c.reason);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
      left.push_back(e.path().lexically_relative(dir.path()).string());
    std::sort(left.begin(), left.end());
    if (std::string(c.reason) == "Not a directory")
      EXPECT_EQ(left, std::vector<std::string>{"blocker"});
    else
      EXPECT_EQ(left, (std::vector<std::string>{"auth.json", "auth.json/inside"}));
  }
}

}  // namespace
}  // namespace tavo
