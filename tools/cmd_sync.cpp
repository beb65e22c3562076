/*
 * Implements the sync command, which runs progress_sync::sync for the account the program is
 * signed in to. After checking --format and --timeout, it opens the existing study database just
 * long enough to read the server configuration. It then builds an AuthManager for that server to
 * get the account and its cached token. Without both it reports "not signed in" with status 3.
 * Otherwise the result is printed as JSON on stdout or as a localized line on stdout or stderr,
 * with status 0 or 4.
 */
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "deck_common.h"
#include "study/auth/auth_manager.h"
#include "study/localization/localization.h"
#include "study/remote/progress_sync.h"
#include "study/remote/server_config.h"

namespace tavo::cli {
namespace {

using ojson = nlohmann::ordered_json;

constexpr const char* kUsage =
    "usage: tavo-study-cli sync [--study-db PATH] [--timeout SECONDS] [--format json|text]\n"
    "\n"
    "Syncs the mistake deck and the studied-game summaries of the server account the program is\n"
    "signed in to, as File > Sync now does: with the program's stored sign-in and its server\n"
    "(the setting server_url, or TAVO_STUDY_SERVER). Safe while the program runs.\n"
    "\n"
    "  --study-db PATH      the study database (default: study.db in the data folder)\n"
    "  --timeout SECONDS    how long to wait for the server's answer (default 20)\n"
    "  --format json|text   one JSON object (synced, server, sent, changed or error) or a line of\n"
    "                       text in the program's language (the default)\n"
    "\n"
    "Exit status: 0 synced, 1 the study database could not be used, 2 bad arguments, 3 not\n"
    "signed in to a server account, 4 not synced (no connection, no answer in time, refused).\n";

// Writes the bytes as they are, with no format parsing, so a "%" in a translated message prints
// literally.
void print(std::FILE* to, const std::string& text) { std::fwrite(text.data(), 1, text.size(), to); }

}  // namespace

int cmd_sync(const std::vector<std::string>& args) {
  const ParsedArgs parsed = parse_args(args, {"--study-db", "--timeout", "--format"}, {});
  if (parsed.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!parsed.positional.empty()) throw UsageError{"unexpected argument '" + parsed.positional.front() + "'"};
  const std::string format = parsed.get("--format").value_or("text");
  if (format != "json" && format != "text") throw UsageError{"option --format needs json or text, not '" + format + "'"};
  // The library default holds unless --timeout is given.
  double timeout = progress_sync::DEFAULT_TIMEOUT_SECONDS;
  if (auto t = parsed.get("--timeout")) {
    const long seconds = parse_long("--timeout", *t);
    // Whole seconds from 1 to 600 only; for example, --timeout 30 gives 30.0.
    if (seconds < 1 || seconds > 600) throw UsageError{"option --timeout needs 1 to 600 seconds, not '" + *t + "'"};
    timeout = static_cast<double>(seconds);
  }

  std::unique_ptr<StudyDatabase> db = open_existing_study_db(parsed);
  // The path is copied out because the database object is released before the sync, which is given
  // the path rather than the open database.
  const std::filesystem::path path = db->path();
  // The server of the program's settings, before the sign-in is read: a token is used only
  // with the server that gave it.
  const remote::ServerConfig server = remote::configure_from(*db);
  // The study database is closed here, before the sign-in is read and the sync runs.
  db.reset();
  AuthManager auth(std::nullopt, server);
  const std::optional<std::string> account = signed_in_account(auth);
  const std::optional<std::string> token = auth._server_client().get_cached_token();
  const bool json = format == "json";
  // An empty cached token counts as not signed in, just like a missing one.
  if (!account || !token || token->empty()) {
    if (json) {
      print(stdout, ojson{{"synced", false}, {"server", server.host}, {"error", tr("cli_sync_not_signed_in")}}.dump(2) +
                        "\n");
    } else {
      print(stderr, tr("cli_sync_not_signed_in") + "\n");
    }
    return 3;
  }

  const progress_sync::SyncResult r = progress_sync::sync(path, token, timeout, server, account_owner(*account));
  if (json) {
    ojson out = ojson::object();
    out["synced"] = r.success;
    out["server"] = server.host;
    if (r.success) {
      out["sent"] = r.sent;
      out["changed"] = r.changed;
    } else {
      out["error"] = r.error;
    }
    // The replace handler substitutes invalid UTF-8, for example in a server error text, instead
    // of letting dump throw.
    print(stdout, out.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n");
  } else if (r.success) {
    print(stdout, trf("cli_sync_done", {{"host", server.host},
                                        {"sent", std::to_string(r.sent)},
                                        {"changed", std::to_string(r.changed)}}) +
                      "\n");
  } else {
    print(stderr, trf("cli_sync_failed", {{"host", server.host}, {"reason", r.error}}) + "\n");
  }
  // Any failed sync, whatever the reason, gives status 4.
  return r.success ? 0 : 4;
}

}  // namespace tavo::cli
