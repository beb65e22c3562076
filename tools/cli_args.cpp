/*
 * Parses a command's argument list in one pass into options with values, switches and positional
 * arguments, and turns option values into whole numbers. Bad input in either throws UsageError.
 */
#include <algorithm>
#include <charconv>

#include "cli.h"

namespace tavo::cli {

bool ParsedArgs::has_flag(const std::string& f) const {
  return std::find(flags.begin(), flags.end(), f) != flags.end();
}

std::optional<std::string> ParsedArgs::get(const std::string& name) const {
  auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

ParsedArgs parse_args(const std::vector<std::string>& args, const std::vector<std::string>& value_options,
                      const std::vector<std::string>& flag_options) {
  ParsedArgs out;
  auto known = [](const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
  };
  bool only_positional = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A plain "-" or any text not starting with "-" is positional, and so is everything after
    // "--".
    if (only_positional || a.size() < 2 || a[0] != '-') {
      out.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      only_positional = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      out.help = true;
      continue;
    }
    std::string name = a;
    std::optional<std::string> inline_value;
    // Only the first "=" splits: "--n=5" gives name "--n" and value "5".
    if (auto eq = a.find('='); eq != std::string::npos) {
      name = a.substr(0, eq);
      inline_value = a.substr(eq + 1);
    }
    if (known(value_options, name)) {
      if (inline_value) {
        out.options[name] = *inline_value;
      } else {
        // The next argument is taken as the value even when it starts with "-". A repeated option
        // keeps its last value.
        if (i + 1 >= args.size()) throw UsageError{"option " + name + " needs a value"};
        out.options[name] = args[++i];
      }
    } else if (known(flag_options, name) && !inline_value) {
      out.flags.push_back(name);
    } else {
      throw UsageError{"unknown option " + a};
    }
  }
  return out;
}

long parse_long(const std::string& option, const std::string& value) {
  long v = 0;
  auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  // Empty text, a trailing part such as "12x", a leading "+" and a value out of range all fail
  // here.
  if (ec != std::errc() || p != value.data() + value.size())
    throw UsageError{"option " + option + " needs a whole number, not '" + value + "'"};
  return v;
}

}  // namespace tavo::cli
