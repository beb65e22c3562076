// tavo-study-cli: import, search and inspect a games database without the window.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli.h"

namespace {

// One dispatch entry: the name matched against the first argument, the function given the
// remaining arguments, and its one-line summary for the usage listing.
struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>&);
  const char* summary;
};

// The usage listing follows this order; names are compared exactly.
const Command kCommands[] = {
    {"import", tavo::cli::cmd_import, "import SGF files, folders and ZIP archives"},
    {"search", tavo::cli::cmd_search, "search the games database"},
    {"stats", tavo::cli::cmd_stats, "statistics of the games database"},
    {"export", tavo::cli::cmd_export, "write one game's SGF record to a file"},
    {"diagrams", tavo::cli::cmd_diagrams, "the book diagrams of a game"},
    {"messages", tavo::cli::cmd_messages, "the message catalogue of a language as JSON"},
    {"deck", tavo::cli::cmd_deck, "the mistake deck: due cards, the days ahead, leeches"},
    {"sync", tavo::cli::cmd_sync, "sync the deck with the account the program is signed in to"},
    {"positions", tavo::cli::cmd_positions, "games in which a shape stands, with continuations"},
    {"backups", tavo::cli::cmd_backups, "list or restore the daily copies of the study history"},
};

// Names are left-aligned in a ten-character column.
void usage(std::FILE* out) {
  std::fprintf(out, "usage: tavo-study-cli COMMAND [OPTIONS]\n\ncommands:\n");
  for (const Command& c : kCommands) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
  std::fprintf(out, "\n'tavo-study-cli COMMAND --help' describes one command.\n");
}

}  // namespace

int main(int argc, char** argv) {
  // A missing command is a usage error: it goes to stderr with status 2, while help asked for goes
  // to stdout with status 0.
  if (argc < 2) {
    usage(stderr);
    return 2;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    usage(stdout);
    return 0;
  }
  // The program name and the command name are dropped, so each command sees only its own
  // arguments.
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const Command& c : kCommands) {
    if (name != c.name) continue;
    try {
      return c.run(args);
    } catch (const tavo::cli::UsageError& e) {
      std::fprintf(stderr, "tavo-study-cli %s: %s\n", c.name, e.message.c_str());
      return 2;
    } catch (const std::exception& e) {
      // A damaged or unwritable database is named, with what would help.
      std::fprintf(stderr, "tavo-study-cli %s: %s\n", c.name, tavo::cli::describe_failure(e).c_str());
      return 1;
    }
  }
  // Reached only when no table entry matched the name.
  std::fprintf(stderr, "tavo-study-cli: unknown command '%s'\n", name.c_str());
  return 2;
}
