/*
 * Checks how a server address is parsed and chosen: host_of and ServerConfig::from_url normalise
 * addresses, resolve_server_config prefers the environment over a stored setting over the default,
 * and the current server set from a StudyDatabase's settings drives source_prefix. The current
 * server is process-wide state, so tests that change it set the default back.
 */
#include "study/remote/server_config.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "study/db/study_database.h"
#include "test_support/temp_dir.h"

namespace tavo::remote {
namespace {

TEST(ServerConfigTest, HostNameOfAnAddress) {
  struct Case {
    const char* url;
    const char* host;
  };
  // The host comes out lowercased, without scheme, user info, port, path or query, with IPv6
  // brackets removed; an address with no scheme is taken whole as a host.
  for (const Case& c : {Case{"https://Go.Example.org:8443/base/", "go.example.org"},
                        Case{"http://127.0.0.1:8470", "127.0.0.1"},
                        Case{"http://user:pw@club.example:80?x", "club.example"},
                        Case{"http://[::1]:8470/", "::1"},
                        Case{"study.example.net", "study.example.net"}}) {
    EXPECT_EQ(host_of(c.url), c.host) << c.url;
  }
}

TEST(ServerConfigTest, AddressLosesTrailingSlashesAndGainsAScheme) {
  EXPECT_EQ(ServerConfig::from_url("https://go.example.org/api-root//").url("/api/games"),
            "https://go.example.org/api-root/api/games");
  EXPECT_EQ(ServerConfig::from_url("go.example.org:8470").base_url, "http://go.example.org:8470");
}

class ServerConfigEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv(SERVER_URL_ENV);
    unsetenv(SERVER_CA_ENV);
  }
  // Unsetting again after each test keeps a variable set here from reaching later tests.
  void TearDown() override { SetUp(); }
};

TEST_F(ServerConfigEnvTest, EnvironmentThenSettingThenDefault) {
  EXPECT_EQ(resolve_server_config(std::nullopt).base_url, DEFAULT_SERVER_URL);
  // An empty setting counts as none.
  EXPECT_EQ(resolve_server_config(std::string("")).base_url, DEFAULT_SERVER_URL);
  EXPECT_EQ(resolve_server_config(std::string("https://club.example")).host, "club.example");
  setenv(SERVER_URL_ENV, "https://env.example:9000", 1);
  EXPECT_EQ(resolve_server_config(std::string("https://club.example")).base_url, "https://env.example:9000");
  // An empty environment variable is ignored too, so the setting applies again.
  setenv(SERVER_URL_ENV, "", 1);
  EXPECT_EQ(resolve_server_config(std::string("https://club.example")).host, "club.example");
}

TEST_F(ServerConfigEnvTest, ExtraCaFileFromEnvironmentOrSetting) {
  EXPECT_FALSE(resolve_server_config(std::nullopt).ca_file);
  EXPECT_EQ(resolve_server_config(std::nullopt, std::string("/etc/club.pem")).ca_file, "/etc/club.pem");
  setenv(SERVER_CA_ENV, "/tmp/env.pem", 1);
  EXPECT_EQ(resolve_server_config(std::nullopt, std::string("/etc/club.pem")).ca_file, "/tmp/env.pem");
}

TEST_F(ServerConfigEnvTest, SourcePrefixFollowsTheCurrentServer) {
  set_current_server(ServerConfig::from_url("https://Study.Example.org:8443"));
  EXPECT_EQ(source_prefix(), "study.example.org #");
  set_current_server(resolve_server_config(std::nullopt));
  EXPECT_EQ(source_prefix(), "127.0.0.1 #");
}

TEST_F(ServerConfigEnvTest, StudyDatabaseSettingsConfigureTheCurrentServer) {
  test::TempDir dir;
  StudyDatabase db(dir / "study.db");
  // With no settings stored, configure_from falls back to the default and returns the config it
  // chose.
  EXPECT_EQ(configure_from(db).base_url, DEFAULT_SERVER_URL);  // not seeded
  db.set_setting(SERVER_URL_SETTING, "https://club.example:8443");
  db.set_setting(SERVER_CA_SETTING, "/etc/club.pem");
  configure_from(db);
  EXPECT_EQ(current_server().base_url, "https://club.example:8443");
  EXPECT_EQ(current_server().ca_file, "/etc/club.pem");
  EXPECT_EQ(source_prefix(), "club.example #");
  // Puts the process-wide current server back to the default so later tests see it.
  set_current_server(resolve_server_config(std::nullopt));
}

}  // namespace
}  // namespace tavo::remote
