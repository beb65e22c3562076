#pragma once
// Commands of tavo-study-cli. Each returns the process exit code:
// 0 success, 1 a path or database could not be used, 2 bad arguments.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavo::cli {

int cmd_import(const std::vector<std::string>& args);
int cmd_search(const std::vector<std::string>& args);
int cmd_stats(const std::vector<std::string>& args);
int cmd_export(const std::vector<std::string>& args);
int cmd_diagrams(const std::vector<std::string>& args);
int cmd_messages(const std::vector<std::string>& args);
int cmd_deck(const std::vector<std::string>& args);
int cmd_positions(const std::vector<std::string>& args);
int cmd_backups(const std::vector<std::string>& args);
int cmd_sync(const std::vector<std::string>& args);

// Thrown for bad arguments; main prints "tavo-study-cli <command>: <message>" and exits 2.
struct UsageError {
  std::string message;
};

// Options of one command: "--name value" options, "--flag" switches and positional arguments.
struct ParsedArgs {
  std::map<std::string, std::string> options;
  std::vector<std::string> flags;
  std::vector<std::string> positional;
  bool help = false;

  bool has_flag(const std::string& f) const;
  std::optional<std::string> get(const std::string& name) const;
};

// Parses `args` against the known option names (taking a value) and flag names.
// Unknown options and missing values raise UsageError.
ParsedArgs parse_args(const std::vector<std::string>& args, const std::vector<std::string>& value_options,
                      const std::vector<std::string>& flag_options);

// The error's text; for a database error that would repeat (damaged file, full disk, read-only)
// also the file the command was using and what the user can do.
std::string describe_failure(const std::exception& e);

// Whole number from an option value, or UsageError naming the option.
long parse_long(const std::string& option, const std::string& value);

}  // namespace tavo::cli
