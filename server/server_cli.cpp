/*
 * Runs the tavo-study-server command line: run_command dispatches on the first argument to serve,
 * import-collection or admin_command, and prints usage for help or no arguments. parse checks
 * "--name value" pairs against each command's list of known options and collects the rest as
 * positional arguments, which Parsed then hands out. A UsageError thrown anywhere below ends with
 * exit code 2 and the usage text, any other std::exception with 1. serve builds the ServerOptions,
 * binds, warms up the store and runs until StopOnSignal turns SIGINT or SIGTERM into
 * server.stop().
 */
#include "server/server_cli.h"

#include <arpa/inet.h>
#include <signal.h>

#include <charconv>
#include <map>
#include <optional>
#include <thread>

#include "server/admin_cli.h"
#include "server/collection_import.h"
#include "server/study_server.h"
#include "support/log.h"

namespace tavo::server {
namespace {

const char* const kUsage =
    "Usage:\n"
    "  tavo-study-server serve --db DATABASE [--listen HOST:PORT] [--tls-cert FILE --tls-key FILE]\n"
    "                    [--trusted-proxy ADDRESS] [--allow-origin ORIGIN[,ORIGIN...]]\n"
    "  tavo-study-server import-collection --db DATABASE --code CODE --name-en TEXT --name-uk TEXT\n"
    "                    [--about-en TEXT] [--about-uk TEXT] PATH...\n"
    "\n"
    "DATABASE is a SQLite file, or a PostgreSQL database as postgresql://USER@HOST/NAME (several\n"
    "server processes may serve one PostgreSQL database).\n"
    "serve listens on 127.0.0.1:8470 unless --listen is given. import-collection reads SGF files,\n"
    "folders of them and ZIP archives into the collection CODE (created or renamed).\n"
    "--trusted-proxy names the one reverse proxy whose X-Forwarded-For gives the client's address;\n"
    "--allow-origin names web page origins whose browser requests are served.\n";

// Not derived from std::exception, so run_command can catch it first and exit with 2.
struct UsageError {
  std::string message;
};

struct Parsed {
  std::map<std::string, std::string> options;
  std::vector<std::string> positional;

  std::optional<std::string> get(const std::string& name) const {
    auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
  }
  // An empty value counts as missing, so "--db ''" is refused.
  std::string required(const std::string& name) const {
    auto v = get(name);
    if (!v || v->empty()) throw UsageError{"missing --" + name};
    return *v;
  }
};

// args[0] is the command name and is skipped. Each option takes the next argument as its value,
// even one starting with "--", and a repeated option keeps its last value.
Parsed parse(const std::vector<std::string>& args, const std::vector<std::string>& known) {
  Parsed p;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) != 0) {
      p.positional.push_back(a);
      continue;
    }
    const std::string name = a.substr(2);
    if (std::find(known.begin(), known.end(), name) == known.end()) throw UsageError{"unknown option " + a};
    if (i + 1 >= args.size()) throw UsageError{"missing value of " + a};
    p.options[name] = args[++i];
  }
  return p;
}

// Stops the server on SIGINT or SIGTERM. The signals are blocked in every thread and taken
// by one waiting thread, so stopping never runs inside a signal handler.
class StopOnSignal {
 public:
  // The signals are blocked before the waiter starts, so the waiter and any thread started later
  // from this one inherit the mask, and sigwait takes the signals as they arrive.
  explicit StopOnSignal(StudyServer& server) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    waiter_ = std::thread([this, &server] {
      int sig = 0;
      sigwait(&signals_, &sig);
      if (sig == SIGINT || sig == SIGTERM) server.stop();
    });
  }
  // The SIGTERM wakes a waiter still in sigwait so the join can return; the waiter then calls
  // server.stop() once more.
  ~StopOnSignal() {
    pthread_kill(waiter_.native_handle(), SIGTERM);
    waiter_.join();
  }

 private:
  sigset_t signals_;
  std::thread waiter_;
};

// A purely textual test, with any "127." prefix counted. It only decides whether the plain-text
// warning is logged.
bool is_loopback(const std::string& host) {
  return host == "127.0.0.1" || host == "::1" || host == "localhost" || host.rfind("127.", 0) == 0;
}

int serve(const std::vector<std::string>& args, std::ostream& out) {
  Parsed p = parse(args, {"db", "listen", "tls-cert", "tls-key", "trusted-proxy", "allow-origin"});
  if (!p.positional.empty()) throw UsageError{"unexpected argument " + p.positional.front()};
  ServerOptions options;
  options.db_path = p.required("db");
  std::string host = "127.0.0.1";
  int port = 8470;
  // parse_listen leaves host and port untouched when it fails, so the defaults stay unless
  // --listen is valid.
  if (auto listen = p.get("listen"); listen && !parse_listen(*listen, host, port)) {
    throw UsageError{"--listen expects HOST:PORT"};
  }
  // Either both are given or neither is.
  if (p.get("tls-cert").has_value() != p.get("tls-key").has_value()) {
    throw UsageError{"--tls-cert and --tls-key go together"};
  }
  if (auto cert = p.get("tls-cert")) {
    options.tls_cert = *cert;
    options.tls_key = p.required("tls-key");
  }
  if (auto proxy = p.get("trusted-proxy")) {
    in6_addr v6{};
    in_addr v4{};
    // Only an IPv4 or IPv6 literal is accepted, not a host name; it is kept as the text given.
    if (inet_pton(AF_INET, proxy->c_str(), &v4) != 1 && inet_pton(AF_INET6, proxy->c_str(), &v6) != 1) {
      throw UsageError{"--trusted-proxy expects an IP address"};
    }
    options.limits.trusted_proxy = *proxy;
  }
  if (auto origins = p.get("allow-origin")) {
    std::size_t at = 0;
    // Splits on commas and skips empty pieces: "a,,b," gives "a" and "b", and the final piece
    // after the last comma is empty and skipped.
    while (at <= origins->size()) {
      const auto comma = origins->find(',', at);
      std::string origin = origins->substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      if (!origin.empty()) options.allowed_origins.push_back(origin);
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  StudyServer server(options);
  // port takes the value bind returns, which is the one printed below.
  port = server.bind(host, port);
  if (!server.uses_tls() && !is_loopback(host)) {
    log::get("study_server")->warn("Serving without TLS on {}: passwords and tokens cross the network in the clear",
                                   host);
  }
  // Before the first request rather than during it; a few tenths of a second for 100,000 games.
  server.store().warm_up();
  if (server.store().read_only()) {
    log::get("study_server")->warn("The database cannot be written (its disk is full or read-only): serving reads; "
                                   "every write is answered 503");
  }
  // An IPv6 host is put in brackets so the printed URL stays valid.
  out << "Serving " << (server.uses_tls() ? "https" : "http") << "://"
      << (host.find(':') != std::string::npos ? "[" + host + "]" : host) << ":" << port << "/ (Ctrl+C stops)"
      << std::endl;
  // Created just before run, after binding and warm-up, so the signals are blocked for the threads
  // run starts from here.
  StopOnSignal stop(server);
  server.run();
  out << "Stopped" << std::endl;
  return 0;
}

int import_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Parsed p = parse(args, {"db", "code", "name-en", "name-uk", "about-en", "about-uk"});
  Collection c;
  const std::string db = p.required("db");
  c.code = p.required("code");
  c.name_en = p.required("name-en");
  c.name_uk = p.required("name-uk");
  c.about_en = p.get("about-en").value_or("");
  c.about_uk = p.get("about-uk").value_or("");
  if (p.positional.empty()) throw UsageError{"no SGF file, folder or ZIP archive given"};
  auto store = open_server_store(db, 1);
  ImportStats stats = import_collection(*store, c, p.positional);
  for (const auto& [where, problem] : stats.errors) err << where << ": " << problem << "\n";
  out << "Collection " << c.code << ": " << stats.imported << " games imported, " << stats.skipped
      << " already present, " << stats.errors.size() << " not readable" << std::endl;
  // Fails only when nothing was imported or already present and some input could not be read: 0
  // imported, 3 present and 2 errors still exit with 0.
  return stats.imported + stats.skipped == 0 && !stats.errors.empty() ? 1 : 0;
}

}  // namespace

// The last colon separates the port, so "[::1]:8470" gives host "::1" and port 8470. A bare IPv6
// host such as "::1:80" is refused, and so are "[]" and an empty port. Port 0 is accepted.
bool parse_listen(const std::string& text, std::string& host, int& port) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string h = text.substr(0, colon);
  if (h.front() == '[') {
    if (h.size() < 3 || h.back() != ']') return false;
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string::npos) {
    return false;
  }
  const std::string p = text.substr(colon + 1);
  int value = -1;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
  if (ec != std::errc() || end != p.data() + p.size() || value < 0 || value > 65535) return false;
  host = h;
  port = value;
  return true;
}

int run_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    (args.empty() ? err : out) << kUsage << "Admin commands (beside a running server too):\n" << kAdminUsage;
    return args.empty() ? 2 : 0;
  }
  try {
    if (args[0] == "serve") return serve(args, out);
    if (args[0] == "import-collection") return import_command(args, out, err);
    if (args[0] == "admin") return admin_command(args, out, err);
    throw UsageError{"unknown command " + args[0]};
  } catch (const UsageError& e) {
    // args is known not to be empty here, since the empty case returned above.
    err << "tavo-study-server " << args[0] << ": " << e.message << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    err << "tavo-study-server " << args[0] << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace tavo::server
