/*
 * Serves translated interface texts from a JSON catalogue built into the program, parsed once into
 * per-language tables that keep both file order and keyed lookup. The current language is a static
 * guarded by a mutex. It is loaded lazily from a JSON preference file under HOME on first use, and
 * the file is rewritten through a temporary file on each change. Lookups replace a host marker
 * with the study server's host. format_message fills named {name} placeholders, and trp first
 * picks a _one, _few or _many key by count and language.
 */
#include "study/localization/localization.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "support/log.h"

namespace tavo::localization_data {
extern const std::string_view kCatalogueJson;
}  // namespace tavo::localization_data

namespace tavo {
namespace {

// Stands for the study server's host inside catalogue texts; filled in at lookup time.
constexpr std::string_view kHostMarker = "{@host}";
constexpr const char* kDefaultLanguage = "en";

struct Table {
  // ordered keeps catalogue order for messages(), and by_key serves single lookups, so each text
  // is stored twice.
  std::vector<std::pair<std::string, std::string>> ordered;
  std::unordered_map<std::string, std::string> by_key;
};

struct Catalogue {
  // Only codes in this list get tables. The catalogue JSON must hold an object under each code, or
  // json.at throws during the first catalogue() call. If that static initializer throws, the next
  // call tries again.
  std::vector<LanguageInfo> languages{{"en", "English"}, {"uk", "Українська"}};
  std::unordered_map<std::string, Table> tables;  // by language code
};

const Catalogue& catalogue() {
  static const Catalogue data = [] {
    Catalogue c;
    // ordered_json keeps the key order of the JSON text, which is what makes Table::ordered follow
    // the file.
    const auto json = nlohmann::ordered_json::parse(localization_data::kCatalogueJson);
    for (const LanguageInfo& lang : c.languages) {
      Table& t = c.tables[lang.code];
      for (const auto& [key, text] : json.at(lang.code).items()) {
        t.ordered.emplace_back(key, text.get<std::string>());
        t.by_key.emplace(key, text.get<std::string>());
      }
    }
    return c;
  }();
  return data;
}

// Replaces every marker. pos moves past the inserted host, so a host that itself contains the
// marker is not expanded again. For example, "Open {@host}/x" with host "h" becomes "Open h/x".
std::string with_host(std::string text) {
  for (auto pos = text.find(kHostMarker); pos != std::string::npos;
       pos = text.find(kHostMarker, pos)) {
    const std::string host = server_host_for_texts();
    text.replace(pos, kHostMarker.size(), host);
    pos += host.size();
  }
  return text;
}

std::mutex& state_mutex() {
  static std::mutex m;
  return m;
}

// Guarded by state_mutex().
std::string& current_code() {
  static std::string code = kDefaultLanguage;
  return code;
}

// The remembered code, or empty when there is none to use.
std::string read_preference() {
  const std::filesystem::path path = Localization::preference_file();
  std::error_code ec;
  // An empty path (HOME unset) or a missing file yields an empty code, which
  // apply_preference_locked turns into the default language.
  if (path.empty() || !std::filesystem::exists(path, ec)) return {};
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    const auto json = nlohmann::json::parse(content.str());
    // A file without "language" gives "en". Malformed JSON or a non-string value throws, and the
    // catch logs it and returns empty.
    return json.value("language", std::string(kDefaultLanguage));
  } catch (const std::exception& e) {
    log::get("localization")->warn("Could not load language preference: {}", e.what());
    return {};
  }
}

// Temporary file and rename, so a crash never leaves a half-written preference.
void write_preference(const std::string& code) {
  const std::filesystem::path path = Localization::preference_file();
  if (path.empty()) throw std::runtime_error("HOME is not set");
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::path temp = path;
  // The process id in the temp name keeps two processes from writing the same temp file.
  temp += "." + std::to_string(::getpid()) + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << nlohmann::json{{"language", code}}.dump(2);
    // The stream is closed before the check so that a failure while flushing also counts as a
    // failed write.
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      throw std::runtime_error("cannot write " + temp.string());
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    throw std::filesystem::filesystem_error("cannot replace preference file", temp, path, ec);
  }
}

// The caller must hold state_mutex(). Empty or unsupported codes fall back to "en".
void apply_preference_locked() {
  const std::string code = read_preference();
  current_code() = Localization::is_supported(code) ? code : kDefaultLanguage;
}

// The remembered language is read once, before the first lookup.
void ensure_preference_loaded() {
  static std::once_flag once;
  // The lock is taken inside call_once. Callers invoke this before locking state_mutex()
  // themselves, so the body never runs while the same thread already holds that non-recursive
  // mutex.
  std::call_once(once, [] {
    std::lock_guard lock(state_mutex());
    apply_preference_locked();
  });
}

}  // namespace

const std::vector<LanguageInfo>& Localization::supported_languages() { return catalogue().languages; }

bool Localization::is_supported(const std::string& code) {
  for (const LanguageInfo& lang : supported_languages())
    if (lang.code == code) return true;
  return false;
}

std::string Localization::get(const std::string& key, const std::string& default_text) {
  const std::string code = get_language();
  // current_code() only ever holds a supported code or the default, so at() finds a table. A
  // missing key returns default_text, or the key itself when default_text is empty; neither of
  // these gets host replacement.
  const Table& table = catalogue().tables.at(code);
  if (auto it = table.by_key.find(key); it != table.by_key.end()) return with_host(it->second);
  return default_text.empty() ? key : default_text;
}

void Localization::set_language(const std::string& code) {
  // Unsupported codes are ignored and nothing is saved. Loading the preference first keeps a later
  // first lookup from overwriting this choice with the file's older contents.
  if (!is_supported(code)) return;
  ensure_preference_loaded();
  std::lock_guard lock(state_mutex());
  current_code() = code;
  try {
    write_preference(code);
  } catch (const std::exception& e) {
    log::get("localization")->warn("Could not save language preference: {}", e.what());
  }
}

std::string Localization::get_language() {
  ensure_preference_loaded();
  std::lock_guard lock(state_mutex());
  return current_code();
}

void Localization::load_language_preference() {
  ensure_preference_loaded();
  std::lock_guard lock(state_mutex());
  // On the first call the file is read twice, once by call_once and once here. Later calls reread
  // it, picking up outside edits.
  apply_preference_locked();
}

std::vector<std::pair<std::string, std::string>> Localization::messages(const std::string& code) {
  const auto& tables = catalogue().tables;
  auto it = tables.find(code);
  // An unknown code yields an empty list rather than an error.
  if (it == tables.end()) return {};
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(it->second.ordered.size());
  for (const auto& [key, text] : it->second.ordered) out.emplace_back(key, with_host(text));
  return out;
}

std::filesystem::path Localization::preference_file() {
  const char* home = std::getenv("HOME");
  // An empty HOME is treated like an unset one.
  if (!home || !*home) return {};
  return std::filesystem::path(home) / ".tavo" / "language_config.json";
}

std::string tr(const std::string& key, const std::string& default_text) {
  return Localization::get(key, default_text);
}

std::string format_message(std::string_view text,
                           const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  // Scanning stops at the first '{' with no later '}', and the rest is copied unchanged. For
  // example, "Hi {name}, {x}" with name=Ann gives "Hi Ann, {x}".
  while (pos < text.size()) {
    const size_t open = text.find('{', pos);
    if (open == std::string_view::npos) break;
    const size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text, pos, open - pos);
    const std::string_view name = text.substr(open + 1, close - open - 1);
    const std::string* value = nullptr;
    // If a name appears more than once in values, the last pair wins.
    for (const auto& [n, v] : values)
      if (n == name) value = &v;
    if (value) {
      out += *value;
      pos = close + 1;
    } else {
      // Not ours: keep the brace and look for the next placeholder right after it.
      out += '{';
      pos = open + 1;
    }
  }
  out.append(text, pos);
  return out;
}

std::string trf(const std::string& key, const std::vector<std::pair<std::string, std::string>>& values) {
  return format_message(tr(key), values);
}

std::string trp(const std::string& key, long long count,
                const std::vector<std::pair<std::string, std::string>>& values) {
  // The suffix is chosen by the absolute count. For "uk": 1 and 21 give _one; 2–4 and 22–24 give
  // _few; 11–14, 5 and 0 give _many. For any other language, only 1 gives _one. For example, key
  // "games" with count 3 looks up "games_few" under "uk". The count itself is not added to values.
  const long long n = count < 0 ? -count : count;
  const char* form = "_many";
  if (Localization::get_language() == "uk") {
    if (n % 10 == 1 && n % 100 != 11) form = "_one";
    else if (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14)) form = "_few";
  } else if (n == 1) {
    form = "_one";
  }
  return trf(key + form, values);
}

}  // namespace tavo
