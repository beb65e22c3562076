/*
 * Implements the messages command. It checks that the requested language, en by default, is
 * supported, then prints every key and text from Localization::messages as one JSON object
 * indented by two spaces. ordered_json keeps the keys in the order the catalogue yields them
 * rather than sorting them.
 */
#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "study/localization/localization.h"

namespace tavo::cli {

namespace {

void usage(std::FILE* out) {
  std::fprintf(out,
               "usage: tavo-study-cli messages [--lang en|uk]\n\n"
               "Prints every message key and its text in one language (default en)\n"
               "as one JSON object, in catalogue order.\n");
}

}  // namespace

int cmd_messages(const std::vector<std::string>& args) {
  const ParsedArgs parsed = parse_args(args, {"--lang"}, {});
  // Help uses this command's own usage text rather than print_help.
  if (parsed.help) {
    usage(stdout);
    return 0;
  }
  // No positional arguments are accepted; the first extra one is named in the error.
  if (!parsed.positional.empty()) throw UsageError{"unexpected argument '" + parsed.positional.front() + "'"};
  const std::string lang = parsed.get("--lang").value_or("en");
  if (!Localization::is_supported(lang)) throw UsageError{"unknown language '" + lang + "' (use en or uk)"};

  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [key, text] : Localization::messages(lang)) out[key] = text;
  const std::string text = out.dump(2) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace tavo::cli
