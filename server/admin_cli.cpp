/*
 * Runs the administrator's commands against a server database from a shell. admin_command reads
 * the command from args[1] and parses the remaining --name value pairs against that command's own
 * option list. It then hands them to account_command, reports_command or backup_command. Each of
 * these opens the store itself, or, for backup, the SQLite file. Bad arguments are thrown as
 * AdminUsageError and become exit code 2 with the usage text; any other std::exception becomes
 * exit code 1. Each change is logged to the audit log after the store call returns, and the
 * outcome is printed to out.
 */
#include "server/admin_cli.h"

#include <sqlite3.h>
#include <sodium.h>
#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "server/credentials.h"
#include "server/study_server.h"
#include "server/store/server_store.h"
#include "support/log.h"

namespace tavo::server {

// Printed after every usage error; each line matches one branch of admin_command.
const char* const kAdminUsage =
    "  tavo-study-server admin disable|enable|delete|reset-password|revoke-tokens --db DATABASE --user NAME\n"
    "  tavo-study-server admin reports --db DATABASE [--all] [--limit N]\n"
    "  tavo-study-server admin resolve-report --db DATABASE --id REPORT_ID\n"
    "  tavo-study-server admin purge-reports --db DATABASE [--all]\n"
    "  tavo-study-server admin backup --db SQLITE_FILE --to FILE\n";

namespace {

// Thrown only for bad command lines; admin_command catches it apart from std::exception, so only
// it gets exit code 2 and the usage text.
struct AdminUsageError {
  std::string message;
};

// values keeps the last value of each option, so a repeated option overwrites the earlier one.
struct Options {
  std::map<std::string, std::string> values;
  bool all = false;

  // An option given with an empty value counts as missing, so --user "" fails the same way as
  // leaving --user out.
  std::string required(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end() || it->second.empty()) throw AdminUsageError{"missing --" + name};
    return it->second;
  }
};

// args[0] is "admin", args[1] the command; --all is the one option without a value.
Options parse(const std::vector<std::string>& args, const std::vector<std::string>& known) {
  Options o;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    // --all is a flag only for commands whose known list names "all"; for the other commands it
    // falls through and is refused as an unknown option.
    if (a == "--all" && std::find(known.begin(), known.end(), "all") != known.end()) {
      o.all = true;
      continue;
    }
    // Anything that does not start with -- is refused, including a value with no option before it.
    if (a.rfind("--", 0) != 0) throw AdminUsageError{"unexpected argument " + a};
    const std::string name = a.substr(2);
    if (std::find(known.begin(), known.end(), name) == known.end()) throw AdminUsageError{"unknown option " + a};
    // Example: {"admin","delete","--db"} reaches i=2 with no i+1, so it fails here instead of
    // reading past the end.
    if (i + 1 >= args.size()) throw AdminUsageError{"missing value of " + a};
    // ++i consumes the value, so the loop goes on after it; a value that itself starts with -- is
    // still taken as the value.
    o.values[name] = args[++i];
  }
  return o;
}

// from_chars must consume the whole text and give a non-negative number. "12x" stops early and
// fails, "-3" parses but is refused, an empty text or one past the int64 range sets ec, and all of
// these throw.
std::int64_t whole_number(const std::string& text, const char* what) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < 0) {
    throw AdminUsageError{std::string(what) + " expects a whole number"};
  }
  return v;
}

auto audit() { return audit_log(); }

int account_command(const std::string& command, const Options& o, std::ostream& out, std::ostream& err) {
  auto store = open_server_store(o.required("db"), 1);
  const std::string name = o.required("user");
  // An unknown name prints to err and returns 1 before anything changes; every change below goes
  // by the account's id.
  const auto account = store->find_account(name);
  if (!account) {
    err << "No account " << audit_text(name) << "\n";
    return 1;
  }
  // What is printed and logged is the stored username passed through audit_text, not the text
  // typed on the command line.
  const std::string who = audit_text(account->username);
  if (command == "disable" || command == "enable") {
    const bool disable = command == "disable";
    // A false result means the flag already had the requested value; this is reported as success
    // with exit 0 and nothing is logged.
    if (!store->set_account_disabled(account->id, disable)) {
      out << "Account " << who << " was already " << (disable ? "disabled" : "enabled") << "\n";
      return 0;
    }
    audit()->info("admin {} user={}", disable ? "disabled" : "enabled", who);
    out << "Account " << who << (disable ? " disabled: it cannot sign in and its tokens no longer work"
                                         : " enabled: it can sign in again")
        << "\n";
  } else if (command == "delete") {
    store->delete_account(account->id);
    audit()->info("admin deleted user={}", who);
    out << "Account " << who << " deleted with its tokens and study progress; its reports are kept\n";
  } else if (command == "reset-password") {
    // Only the hash goes to the store; the plain password exists only in the text printed below.
    const std::string password = random_password();
    store->set_password_hash(account->id, hash_password(password, PasswordCost::interactive()));
    audit()->info("admin reset the password of user={}", who);
    out << "New password of " << who << ": " << password << "\n"
        << "Every sign-in of the account has ended. Give the password to its owner only, who should change it.\n";
  } else {
    // admin_command routes only five commands here, so revoke-tokens is the one this branch
    // handles.
    const std::int64_t revoked = store->revoke_tokens(account->id);
    audit()->info("admin revoked {} tokens of user={}", revoked, who);
    out << revoked << " sign-ins of " << who << " ended\n";
  }
  return 0;
}

// Serves three commands: reports lists reports, resolve-report marks one, and anything that
// reaches the end is purge-reports, the only other command admin_command sends here.
int reports_command(const std::string& command, const Options& o, std::ostream& out, std::ostream& err) {
  auto store = open_server_store(o.required("db"), 1);
  if (command == "reports") {
    // Without --limit at most 100 reports are listed; --limit 0 is accepted and passed on as 0.
    const auto limit = o.values.count("limit") ? whole_number(o.values.at("limit"), "--limit") : 100;
    const auto list = store->reports(o.all, static_cast<std::size_t>(limit));
    for (const StoredReport& r : list) {
      out << "#" << r.id << " game " << r.game_id;
      if (r.move) out << " move " << *r.move;
      out << " " << r.created_at << " from " << (r.username.empty() ? "-" : audit_text(r.username));
      if (!r.source.empty()) out << " via " << audit_text(r.source);
      if (r.resolved) out << " (resolved)";
      // As a JSON text, so that line breaks and control characters in it stay visible.
      out << "\n  " << nlohmann::json(r.message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
          << "\n";
    }
    // The footer sets the number shown beside the store's count of all open reports, so a cut-off
    // listing can be told from a complete one.
    out << list.size() << (o.all ? " reports" : " open reports") << " shown; " << store->counts().open_reports
        << " open in all\n";
    return 0;
  }
  if (command == "resolve-report") {
    const std::int64_t id = whole_number(o.required("id"), "--id");
    // A false result is reported as no open report with that id, with exit code 1 and no audit
    // entry.
    if (!store->resolve_report(id)) {
      err << "No open report #" << id << "\n";
      return 1;
    }
    audit()->info("admin resolved report={}", id);
    out << "Report #" << id << " resolved\n";
    return 0;
  }
  // Without --all only resolved reports are removed, as the log and output wording say; with --all
  // every report is removed.
  const std::int64_t removed = store->purge_reports(o.all);
  audit()->info("admin purged {} {}reports", removed, o.all ? "" : "resolved ");
  out << removed << (o.all ? " reports" : " resolved reports") << " removed\n";
  return 0;
}

// SQLite's online backup: one read snapshot of the served file copied page by page while the
// server goes on writing (its journal lets readers and the writer work at once). The copy is
// written beside the target and renamed, so a failed backup leaves no half file.
int backup_command(const Options& o, std::ostream& out, std::ostream& err) {
  const std::string db = o.required("db");
  const std::filesystem::path to = o.required("to");
  // A PostgreSQL URI is refused with exit 2, the usage-error code, before any file is touched.
  if (is_postgresql_uri(db)) {
    err << "admin backup copies a SQLite file; back a PostgreSQL database up with pg_dump (see the README)\n";
    return 2;
  }
  if (!std::filesystem::exists(db)) {
    err << "No database " << db << "\n";
    return 1;
  }
  // Example: --to backup.db is written as backup.db.partial first; a leftover file of that name is
  // removed just before the target is opened.
  const std::filesystem::path partial = to.string() + ".partial";
  sqlite3* source = nullptr;
  sqlite3* target = nullptr;
  // sqlite3_close_v2 does nothing for a null handle, so close_both works at any stage of setup.
  auto close_both = [&] {
    sqlite3_close_v2(source);
    sqlite3_close_v2(target);
  };
  // Prints the SQLite message of the given handle, or "out of memory" when the open left the
  // handle null, then closes both handles and removes the partial file; it always returns 1.
  auto failed = [&](sqlite3* where, const std::string& what) {
    err << what << ": " << (where ? sqlite3_errmsg(where) : "out of memory") << "\n";
    close_both();
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    return 1;
  };
  // Opened read-only, so the backup does not write to the served database.
  if (sqlite3_open_v2(db.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    return failed(source, "Cannot open " + db);
  }
  // Lets calls on source wait up to 5 seconds for a lock the server holds before they report busy.
  sqlite3_busy_timeout(source, 5000);
  std::error_code ignored;
  std::filesystem::remove(partial, ignored);
  if (sqlite3_open_v2(partial.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    return failed(target, "Cannot create " + partial.string());
  }
  // The copy holds password hashes and token digests, as the database does.
  ::chmod(partial.c_str(), 0600);
  sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
  if (!backup) return failed(target, "Cannot back up " + db);
  int rc = SQLITE_OK;
  // Step -1 copies every page in one call. While the server holds a lock the step returns BUSY or
  // LOCKED and is retried every 100 ms, up to 600 tries, about one minute.
  for (int tries = 0; tries < 600; ++tries) {
    rc = sqlite3_backup_step(backup, -1);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The page count is read before finish, which frees the backup object.
  const int pages = sqlite3_backup_pagecount(backup);
  sqlite3_backup_finish(backup);
  // rc is SQLITE_DONE only when a step finished the copy; running out of tries leaves BUSY or
  // LOCKED here and the backup fails.
  if (rc != SQLITE_DONE) return failed(target, "Backup of " + db + " failed");
  // A plain journal, so that the copy is one file that can be moved anywhere.
  if (sqlite3_exec(target, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return failed(target, "Backup of " + db + " failed");
  }
  // Both connections are closed before the rename, so the copy is complete on disk when it takes
  // the target's name.
  close_both();
  source = target = nullptr;
  // A failing rename throws std::filesystem::filesystem_error, which admin_command turns into exit
  // code 1.
  std::filesystem::rename(partial, to);
  audit()->info("admin backed up the database to {}", audit_text(to.string()));
  out << "Backed up " << db << " to " << to.string() << " (" << pages << " pages)\n";
  return 0;
}

}  // namespace

// The alphabet leaves out l, o, I, O, 0 and 1, which leaves 56 characters; each of the 16 is drawn
// uniformly by randombytes_uniform.
std::string random_password() {
  static constexpr char kAlphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  std::string password;
  // sizeof kAlphabet - 1 excludes the string's terminating NUL, so the NUL is never drawn.
  for (int i = 0; i < 16; ++i) password += kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
  return password;
}

int admin_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // The command is known before parsing, so each command is parsed against its own options; an
  // option of another command is reported as unknown.
  const std::string command = args.size() > 1 ? args[1] : "";
  try {
    if (command == "disable" || command == "enable" || command == "delete" || command == "reset-password" ||
        command == "revoke-tokens") {
      return account_command(command, parse(args, {"db", "user"}), out, err);
    }
    if (command == "reports") return reports_command(command, parse(args, {"db", "all", "limit"}), out, err);
    if (command == "resolve-report") return reports_command(command, parse(args, {"db", "id"}), out, err);
    if (command == "purge-reports") return reports_command(command, parse(args, {"db", "all"}), out, err);
    if (command == "backup") return backup_command(parse(args, {"db", "to"}), out, err);
    throw AdminUsageError{command.empty() ? "which admin command?" : "unknown admin command " + command};
  } catch (const AdminUsageError& e) {
    err << "tavo-study-server admin: " << e.message << "\nUsage:\n" << kAdminUsage;
    return 2;
  } catch (const std::exception& e) {
    err << "tavo-study-server admin " << command << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace tavo::server
