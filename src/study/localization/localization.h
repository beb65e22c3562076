#pragma once
// The message catalogue: every key in English and Ukrainian, one current language for the
// whole process, and the remembered choice in <home>/.tavo/language_config.json.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavo {

struct LanguageInfo {
  std::string code;          // "en", "uk"
  std::string display_name;  // in the language itself
};

// Class-level state only. The first lookup loads the remembered language; all members are
// safe to call from any thread.
class Localization {
 public:
  Localization() = delete;

  // English first, then Ukrainian.
  static const std::vector<LanguageInfo>& supported_languages();
  static bool is_supported(const std::string& code);

  // Text of `key` in the current language; a key the table lacks gives `default_text`
  // when that is not empty, else the key itself. Placeholders are left for the caller.
  static std::string get(const std::string& key, const std::string& default_text = {});

  // Makes a supported code current and saves it at once; other codes are ignored.
  // A failed save is logged and the language stays switched for this run.
  static void set_language(const std::string& code);
  static std::string get_language();

  // Current language from the preference file: its supported `language`, otherwise "en".
  // An unreadable or malformed file is logged and left as it is.
  static void load_language_preference();

  // Every key and its text in `code`, in catalogue order, as `get` would return them;
  // empty for an unsupported code. Does not touch the preference file.
  static std::vector<std::pair<std::string, std::string>> messages(const std::string& code);

  // <home>/.tavo/language_config.json with home from $HOME; empty when HOME is unset.
  static std::filesystem::path preference_file();
};

// The lookup every window calls: Localization::get.
std::string tr(const std::string& key, const std::string& default_text = {});

// Replaces each "{name}" of `text` whose name is in `values`; other braces stay as they are.
// Substituted values are not scanned again.
std::string format_message(std::string_view text,
                           const std::vector<std::pair<std::string, std::string>>& values);

// tr(key) with its placeholders filled from `values`.
std::string trf(const std::string& key, const std::vector<std::pair<std::string, std::string>>& values);

// trf of `key` + "_one", "_few" or "_many", the form the current language uses for `count`
// (English has no "few": its "_few" text repeats "_many").
std::string trp(const std::string& key, long long count,
                const std::vector<std::pair<std::string, std::string>>& values);

// Host name of the study server, as the texts that name the server show it. Until the
// server client supplies the host of the configured base address this is "127.0.0.1".
std::string server_host_for_texts();

}  // namespace tavo
