#include "study/localization/localization.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/temp_dir.h"

namespace tavo {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Every key of the catalogue, in both languages.
constexpr size_t kKeyCount = 864;

// Every test runs with HOME in a fresh folder and starts from English.
class LocalizationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) saved_home_ = h;
    setenv("HOME", home_.path().c_str(), 1);
    Localization::load_language_preference();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove(pref(), ec);
    Localization::load_language_preference();  // back to English for other suites
    if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
    else unsetenv("HOME");
  }
  fs::path tavo_dir() const { return home_.path() / ".tavo"; }
  fs::path pref() const { return tavo_dir() / "language_config.json"; }
  void write_pref(const std::string& content) {
    fs::create_directories(tavo_dir());
    write_file(pref(), content);
  }

  test::TempDir home_;
  std::optional<std::string> saved_home_;
};

std::multiset<std::string> braces(const std::string& text) {
  static const std::regex token(R"(\{[^{}]*\})");
  std::multiset<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), token); it != std::sregex_iterator(); ++it)
    out.insert(it->str());
  return out;
}

TEST_F(LocalizationTest, BothLanguagesHoldTheSameKeysWithTextsAndPlaceholders) {
  const auto en = Localization::messages("en");
  const auto uk = Localization::messages("uk");
  ASSERT_EQ(en.size(), kKeyCount);
  ASSERT_EQ(uk.size(), kKeyCount);
  std::set<std::string> seen;
  static const std::regex key_shape("[a-z][a-z0-9]*(_[a-z0-9]+)*");
  for (size_t i = 0; i < kKeyCount; ++i) {
    const std::string& key = en[i].first;
    SCOPED_TRACE(key);
    EXPECT_EQ(uk[i].first, key);
    EXPECT_TRUE(seen.insert(key).second) << "duplicate key";
    EXPECT_TRUE(std::regex_match(key, key_shape));
    EXPECT_FALSE(en[i].second.empty());
    EXPECT_FALSE(uk[i].second.empty());
    EXPECT_EQ(braces(en[i].second), braces(uk[i].second));
    EXPECT_EQ(en[i].second.find("{@"), std::string::npos) << "host left unfilled";
  }
  EXPECT_TRUE(Localization::messages("fr").empty());
}

struct Sample {
  const char* key;
  const char* en;
  const char* uk;
};

const Sample kSamples[] = {
    {"logout", "🚪 Logout", "🚪 Вихід"},
    {"study_games_window_title", "Tavo Study Games {version} - Professional Game Study Tool",
     "Tavo Study Games {version} - Інструмент вивчення професійних партій"},
    {"desc", "Desc", "Спад."},
    {"sequential_mem", "Sequential Memorization", "Послідовне запам'ятовування"},
    {"configure_sequential", "Configure Sequential...", "Налаштувати послідовне запамʼятовування..."},
    {"remember_mistakes", "Remember my mistakes for repetition", "Запам’ятовувати мої помилки для повторення"},
    {"server_games", "Server games (127.0.0.1)", "Партії сервера (127.0.0.1)"},
    {"report_game", "Report a bad game record…", "Повідомити про помилку в записі партії…"},
    {"attempt_stats_initial",
     "Moves: 0/0 (0.0%) | Wrong moves: 0 | Clicks: 0 | Wrong clicks: 0 | 1st: 0 | 2nd: 0 | 3rd+: 0",
     "Ходи: 0/0 (0.0%) | Неправ. ходи: 0 | Кліки: 0 | Неправ. кліки: 0 | 1-а: 0 | 2-а: 0 | 3-я+: 0"},
    {"first_try_short", "1st", "1-а"},
    {"smart_digit_help", "(Shows 1-100, then 1-100 again for 101-200, etc.)",
     "(Показує 1-100, потім знову 1-100 для 101-200 тощо)"},
    {"marker_cross", "Small black x", "Малий чорний x"},
    {"no_mistakes_due", "Nothing to repeat today.\n\nMistakes waiting for a later day: {active}; learnt: {learnt}.",
     "Сьогодні повторювати нічого.\n\nПомилок, що чекають іншого дня: {active}; вивчено: {learnt}."},
    {"review_done",
     "Repetition finished: {found} of {total} moves found at the first try.\nThe others come back tomorrow.",
     "Повторення закінчено: з першої спроби знайдено {found} з {total} ходів.\nІнші повернуться завтра."},
    {"report_own_game",
     "This game is not from the 127.0.0.1 server: it is one of your own games, nobody else has it.",
     "Ця партія не з сервера 127.0.0.1: це ваша власна партія, більше ні в кого її немає."},
    {"page_of", "Page {page} of {pages} · {total} games", "Сторінка {page} з {pages} · партій: {total}"},
    {"third_plus_short", "3rd+", "3-я+"},
    {"db_game_id", "DB Game #", "№ партії БД"},
    {"completed", "Completed", "Завершено"},
    {"copied_game", "Game {game} is in your local games now: its study and statistics are kept there.",
     "Партія {game} тепер у ваших локальних партіях: її вивчення й статистика зберігаються там."},
    {"ok", "OK", "Гаразд"},
};

TEST_F(LocalizationTest, SampleKeysReadExactlyInEachLanguage) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.key);
    Localization::set_language("en");
    EXPECT_EQ(tr(s.key), s.en);
    Localization::set_language("uk");
    EXPECT_EQ(tr(s.key, "unused default"), s.uk);
  }
}

TEST_F(LocalizationTest, UnknownKeysFallBackToDefaultOrKeyInEitherLanguage) {
  struct Case {
    const char* key;
    const char* def;
    const char* expected;
  };
  const Case cases[] = {
      {"no_such_key", "", "no_such_key"},
      {"no_such_key", "Fallback", "Fallback"},
      {"", "", ""},
  };
  for (const char* lang : {"en", "uk"}) {
    Localization::set_language(lang);
    for (const Case& c : cases) EXPECT_EQ(tr(c.key, c.def), c.expected) << lang << " " << c.key;
  }
}

TEST_F(LocalizationTest, UnsupportedLanguageIsIgnoredAndNotSaved) {
  Localization::set_language("uk");
  const std::string saved = read_file(pref());
  for (const char* code : {"fr", "", "EN", "uk "}) {
    Localization::set_language(code);
    EXPECT_EQ(Localization::get_language(), "uk") << code;
  }
  EXPECT_EQ(read_file(pref()), saved);
}

TEST_F(LocalizationTest, ChoiceIsSavedAtOnceAndRestoredOnNextStart) {
  EXPECT_EQ(Localization::get_language(), "en");
  EXPECT_FALSE(fs::exists(pref()));
  fs::create_directories(tavo_dir());  // the sign-in files share the folder and must survive
  write_file(tavo_dir() / "session.json", "{\"token\": \"x\"}");

  Localization::set_language("uk");
  EXPECT_EQ(read_file(pref()), "{\n  \"language\": \"uk\"\n}");
  EXPECT_EQ(read_file(tavo_dir() / "session.json"), "{\"token\": \"x\"}");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tavo_dir())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"language_config.json", "session.json"}));

  Localization::load_language_preference();
  EXPECT_EQ(Localization::get_language(), "uk");
  EXPECT_EQ(tr("exit"), "Вийти");

  Localization::set_language("en");
  Localization::load_language_preference();
  EXPECT_EQ(Localization::get_language(), "en");
}

TEST_F(LocalizationTest, PreferenceFileDecidesStartLanguageAndIsLeftUnchanged) {
  struct Case {
    const char* content;
    const char* expected;
  };
  const Case cases[] = {
      {"{\"language\": \"uk\"}", "uk"},
      {"{\"language\": \"en\", \"other\": 1}", "en"},
      {"{\"language\": \"fr\"}", "en"},
      {"{}", "en"},
      {"{\"language\": 5}", "en"},
      {"[\"uk\"]", "en"},
      {"\"uk\"", "en"},
      {"{\"language\": \"uk\"", "en"},
      {"", "en"},
      {"\xff\xfe garbage", "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Localization::set_language(std::string(c.expected) == "en" ? "uk" : "en");  // start from the other one
    write_pref(c.content);
    Localization::load_language_preference();
    EXPECT_EQ(Localization::get_language(), c.expected);
    EXPECT_EQ(read_file(pref()), c.content);
  }
}

TEST_F(LocalizationTest, MissingOrUnreadablePreferenceStartsInEnglish) {
  Localization::set_language("uk");
  fs::remove(pref());
  Localization::load_language_preference();
  EXPECT_EQ(Localization::get_language(), "en");

  Localization::set_language("uk");
  fs::remove(pref());
  fs::create_directories(pref());  // a folder where the file should be
  Localization::load_language_preference();
  EXPECT_EQ(Localization::get_language(), "en");
  EXPECT_TRUE(fs::is_directory(pref()));
  fs::remove(pref());
}

TEST_F(LocalizationTest, FailedSaveKeepsNewLanguageForThisRun) {
  write_file(tavo_dir(), "not a folder");  // .tavo cannot be created
  Localization::set_language("uk");
  EXPECT_EQ(Localization::get_language(), "uk");
  EXPECT_EQ(tr("save"), "Зберегти");
  EXPECT_EQ(read_file(tavo_dir()), "not a folder");
  fs::remove(tavo_dir());
}

TEST_F(LocalizationTest, CountsTakeTheFormTheirLanguageUses) {
  const struct {
    const char* language;
    long long count;
    const char* expected;
  } cases[] = {
      {"en", 1, "1 minute"},    {"en", 2, "2 minutes"},   {"en", 0, "0 minutes"},   {"en", 11, "11 minutes"},
      {"uk", 1, "1 хвилину"},   {"uk", 2, "2 хвилини"},   {"uk", 4, "4 хвилини"},   {"uk", 5, "5 хвилин"},
      {"uk", 11, "11 хвилин"},  {"uk", 12, "12 хвилин"},  {"uk", 14, "14 хвилин"},  {"uk", 21, "21 хвилину"},
      {"uk", 22, "22 хвилини"}, {"uk", 111, "111 хвилин"}, {"uk", 0, "0 хвилин"},
  };
  for (const auto& c : cases) {
    Localization::set_language(c.language);
    EXPECT_EQ(trp("wait_minutes", c.count, {{"count", std::to_string(c.count)}}), c.expected)
        << c.language << " " << c.count;
  }
}

TEST_F(LocalizationTest, EveryCountedTextHasAllItsForms) {
  std::set<std::string> keys;
  for (const auto& [key, text] : Localization::messages("en")) keys.insert(key);
  int counted = 0;
  for (const std::string& key : keys) {
    if (key.size() < 4 || key.compare(key.size() - 4, 4, "_one") != 0) continue;
    ++counted;
    const std::string base = key.substr(0, key.size() - 4);
    EXPECT_TRUE(keys.count(base + "_few")) << base;
    EXPECT_TRUE(keys.count(base + "_many")) << base;
  }
  EXPECT_GE(counted, 3);
}

TEST(FormatMessageTest, FillsNamedPlaceholders) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> values;
    const char* expected;
  };
  const Case cases[] = {
      {"Page {page} of {pages} · {total} games", {{"total", "90"}, {"page", "2"}, {"pages", "3"}},
       "Page 2 of 3 · 90 games"},
      {"Сторінка {page} з {pages} · партій: {total}", {{"total", "90"}, {"page", "2"}, {"pages", "3"}},
       "Сторінка 2 з 3 · партій: 90"},
      {"{a}{a} and {b}", {{"a", "x"}}, "xx and {b}"},
      {"{a} then {b}", {{"a", "{b}"}, {"b", "B"}}, "{b} then B"},
      {"open { brace {a}", {{"a", "1"}}, "open { brace 1"},
      {"{{a}} {a", {{"a", "1"}}, "{1} {a"},
      {"", {{"a", "1"}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(format_message(c.text, c.values), c.expected) << c.text;
}

}  // namespace
}  // namespace tavo
