#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support/cli_run.h"
#include "test_support/temp_dir.h"

namespace tavo {
namespace {

using test::CliRun;

// Runs the CLI with HOME in a temp folder; `args` are words split at blanks.
CliRun run_cli(const std::string& args) {
  test::TempDir home;
  std::vector<std::string> words;
  std::istringstream in(args);
  for (std::string w; in >> w;) words.push_back(w);
  return test::run_cli(words, "HOME=" + test::shell_quote(home.path().string()));
}

TEST(MessagesCliTest, PrintsWholeCatalogueOfLanguage) {
  struct Case {
    const char* args;
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {"messages", "statistics", "Statistics"},
      {"messages --lang en", "server_games", "Server games (127.0.0.1)"},
      {"messages --lang uk", "statistics", "Статистика"},
      {"messages --lang=uk", "review_find_move", "Повторення помилок ({number} з {total}): знайдіть хід {move}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun r = run_cli(c.args);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto json = nlohmann::ordered_json::parse(r.out);
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json.size(), 864u);
    EXPECT_EQ(json.begin().key(), "logout");
    EXPECT_EQ(json.at(c.key), c.text);
    EXPECT_EQ(r.out.find("\\u"), std::string::npos) << "non-ASCII text escaped";
    EXPECT_EQ(r.out.rfind("{\n  \"logout\": ", 0), 0u) << "not indented by 2";
  }
}

TEST(MessagesCliTest, RejectsBadArgumentsWithOneLine) {
  for (const char* args : {"messages --lang fr", "messages --lang", "messages extra", "messages --bogus"}) {
    SCOPED_TRACE(args);
    const CliRun r = run_cli(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.out.empty());
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  const CliRun help = run_cli("messages --help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("--lang"), std::string::npos);
}

}  // namespace
}  // namespace tavo
