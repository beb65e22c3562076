// Measures the reference server answering game searches: fills a collection with synthetic
// games, serves it on a loopback port and sends a bounded number of searches from a few
// client threads, by index and by the old scan side by side. Prints requests per second and
// latency percentiles. With --import N it measures instead how fast each store takes a ZIP of N
// generated records through import-collection, beside the program's own import of the same ZIP.
// With --flood slow|signin it measures searches while other loopback addresses flood the server.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "corpus.h"
#include "games_db/games_db.h"
#include "server/collection_import.h"
#include "server/store/sqlite/sqlite_store.h"
#include "server/study_server.h"
#include "support/http_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tavo;

// Twenty player names; fill draws each colour from them on its own, so a game can have the same
// name on both sides.
const char* const kNames[] = {"Cho Chikun", "Iyama Yuta", "Lee Sedol", "Ke Jie", "Shin Jinseo",
                              "Park Junghwan", "Go Seigen", "Honinbo Shusaku", "Takemiya Masaki",
                              "Otake Hideo", "Kobayashi Koichi", "Rin Kaiho", "Sakata Eio", "Fujisawa Shuko",
                              "Ichiriki Ryo", "Shibano Toramaru", "Yu Zhengqi", "Gu Li", "Chang Hao", "Lee Changho"};
// Twelve tournament names, drawn for each game by fill and for the tournament searches (kind 2).
const char* const kEvents[] = {"Honinbo", "Meijin", "Kisei", "Oza", "Tengen", "Judan", "Gosei",
                               "Ing Cup", "Samsung Cup", "LG Cup", "Chunlan Cup", "Fujitsu Cup"};

// Only the first "--name" that is followed by another argument counts. std::from_chars leaves `v`
// at `fallback` when the text does not start with a number, and stops at the first non-digit, so
// "12x" gives 12. The result is then clamped. For example, "--games 0" becomes 1, and "--games
// abc" stays 100000. A flag given last, with no value after it, is ignored.
long option(const std::vector<std::string>& args, const std::string& name, long fallback, long lo, long hi) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--" + name) {
      long v = fallback;
      std::from_chars(args[i + 1].data(), args[i + 1].data() + args[i + 1].size(), v);
      return std::clamp(v, lo, hi);
    }
  }
  return fallback;
}

// The fixed seed 7 makes every run generate the same games in the same order, so a reused database
// and a freshly filled one hold the same data.
void fill(server::ServerStore& store, long games) {
  std::mt19937 rng(7);
  // The searches of kind 3 filter on the code "bench".
  store.put_collection({"bench", "Benchmark", "Тест", "", ""});
  std::vector<std::pair<std::string, server::GameFacts>> batch;
  for (long i = 0; i < games; ++i) {
    server::GameFacts f;
    f.black_player = kNames[rng() % std::size(kNames)];
    f.white_player = kNames[rng() % std::size(kNames)];
    f.black_rank = "9p";
    f.white_rank = "9p";
    f.result = rng() % 2 ? "B+R" : "W+0.5";
    char date[16];
    // Years run from 1950 to 2024, months from 1 to 12, and days only from 1 to 28, so every date
    // is a valid calendar date. The 10 characters and the terminator fit the 16-byte buffer.
    std::snprintf(date, sizeof date, "%04u-%02u-%02u", 1950 + static_cast<unsigned>(rng() % 75),
                  1 + static_cast<unsigned>(rng() % 12), 1 + static_cast<unsigned>(rng() % 28));
    f.game_date = date;
    f.tournament = kEvents[rng() % std::size(kEvents)];
    // Move counts fall between 50 and 349, which gives the "moves" sort a spread of values.
    f.num_moves = 50 + static_cast<long>(rng() % 300);
    // A minimal game record; its comment property holds the game's index, so no two records have
    // the same text.
    batch.emplace_back("(;GM[1]SZ[19]PB[" + f.black_player + "]PW[" + f.white_player + "]C[" + std::to_string(i) +
                           "];B[pd];W[dd];B[pq];W[dp])",
                       f);
    // Games go to the store in batches of 5000 rather than one call for all of them.
    if (batch.size() == 5000) {
      store.add_games("bench", batch);
      batch.clear();
    }
  }
  // The remainder is sent here. When `games` is a multiple of 5000, the batch is empty.
  store.add_games("bench", batch);
}

// The fifth kind only with --short-texts: player texts of one or two characters that most games
// match, sorted by any column, the first pages.
const char* const kKinds[] = {"pages by date", "player", "tournament by moves", "collection and years",
                              "short player text"};
// Texts so short that most players' names contain them, so these searches match most games and the
// sort and page have to work over a large result.
const char* const kShortTexts[] = {"e", "a", "o", "i", "ee", "an", "ho", "ik", "Ko", "u"};
// The sort columns that kind 4 picks from at random.
const char* const kSorts[] = {"date", "black", "white", "result", "tournament", "moves", "id"};

// A mix of the browser's searches: plain pages by date, a player, a tournament, a year range.
server::GameQuery query(unsigned kind, std::mt19937& rng) {
  // `kind` indexes kKinds: 0 pages by date, 1 player, 2 tournament by moves, 3 (the default case)
  // collection and years, 4 short player text.
  server::GameQuery q;
  // Filtered searches ask for their first page, plain browsing for any of the first 50.
  q.page = kind == 1 || kind == 2 ? 1 : 1 + rng() % 50;
  q.limit = 100;
  switch (kind) {
    // Kind 0 keeps the query's default sort and sets no filters: plain browsing.
    case 0:
      break;
    case 1:
      q.player = kNames[rng() % std::size(kNames)];
      break;
    case 2:
      q.sort_by = "moves";
      q.descending = false;
      q.tournament = kEvents[rng() % std::size(kEvents)];
      break;
    // Reached only when the caller allows five kinds (--short-texts); with four, `rng() % kinds`
    // never yields 4.
    case 4:
      q.player = kShortTexts[rng() % std::size(kShortTexts)];
      q.sort_by = kSorts[rng() % std::size(kSorts)];
      q.descending = rng() % 2 == 0;
      q.page = 1 + rng() % 3;
      break;
    // Kind 3: one collection, a ten-year date range, sorted by the black player.
    default:
      q.sort_by = "black";
      q.descending = false;
      q.collection = "bench";
      q.date_from = "1990-01-01";
      q.date_to = "1999-12-31";
      break;
  }
  return q;
}

// Page, limit, sort and order are always sent; each filter is added only when it is non-empty. So
// kind 1 adds just "player", and kind 3 adds "collection", "date_from" and "date_to".
http::Pairs http_query(const server::GameQuery& q) {
  http::Pairs pairs = {{"page", std::to_string(q.page)},
                       {"limit", std::to_string(q.limit)},
                       {"sort_by", q.sort_by},
                       {"sort_order", q.descending ? "desc" : "asc"}};
  // Pointers to the query's strings, so the loop builds its list without copying them.
  for (const auto& [name, value] : {std::pair{"player", &q.player}, std::pair{"tournament", &q.tournament},
                                    std::pair{"collection", &q.collection}, std::pair{"date_from", &q.date_from},
                                    std::pair{"date_to", &q.date_to}}) {
    if (!value->empty()) pairs.emplace_back(name, *value);
  }
  return pairs;
}

// `v` is taken by value, so sorting does not reorder the caller's latencies. The index is
// floor(p·n), clamped to n−1. For example, with n = 4000 and p = 0.99 it is 3960, and with n = 1
// any p gives index 0. An empty vector reports 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

struct Run {
  double per_second = 0;
  std::vector<double> all;
  // One latency list per kind, sized to kKinds so that any kind measure draws has a slot.
  std::vector<std::vector<double>> by_kind = std::vector<std::vector<double>>(std::size(kKinds));
  long failures = 0;
};

// Sends `requests` requests from `threads` threads; `send(kind_rng, kind)` makes one and says
// whether it succeeded. Every thread draws the same sequence in every run.
template <class Send>
Run measure(long requests, long threads, unsigned kinds, Send send) {
  // A shared ticket counter: each `next++` hands out a distinct number, so exactly `requests`
  // sends happen across all threads. A thread stops as soon as its ticket reaches `requests`.
  std::atomic<long> next{0};
  std::atomic<long> failures{0};
  // Each thread writes only its own list, so recording latencies needs no lock. The lists are
  // merged after the join.
  std::vector<std::vector<std::pair<unsigned, double>>> latencies(static_cast<std::size_t>(threads));
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (long t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      // Seeding with t+1 gives thread t the same sequence of kinds and query values in every run.
      // How many requests each thread takes still depends on timing, so the overall mix can differ
      // slightly between runs.
      std::mt19937 rng(static_cast<unsigned>(t + 1));
      while (next++ < requests) {
        // The same generator then goes to `send`, which draws the query's values from it, so kind
        // and parameters come from one sequence.
        const unsigned kind = rng() % kinds;
        const auto sent = Clock::now();
        const bool ok = send(rng, kind);
        // The latency is recorded whether or not the request succeeded, so failures weigh on the
        // percentiles too.
        latencies[static_cast<std::size_t>(t)].emplace_back(
            kind, std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        if (!ok) ++failures;
      }
    });
  }
  for (auto& w : workers) w.join();
  Run run;
  // The rate is all requests over the wall time from before the threads start until they have all
  // joined.
  run.per_second = static_cast<double>(requests) / std::chrono::duration<double>(Clock::now() - start).count();
  for (const auto& l : latencies) {
    for (const auto& [kind, ms] : l) {
      run.all.push_back(ms);
      run.by_kind[kind].push_back(ms);
    }
  }
  run.failures = failures.load();
  return run;
}

void report(const char* title, const Run& run, bool kinds) {
  // One line for the whole run: rate, p50, p99 and the count of failed requests.
  std::printf("%-34s %7.0f requests/s, p50 %6.2f ms, p99 %6.2f ms, %ld failed\n", title, run.per_second,
              percentile(run.all, 0.50), percentile(run.all, 0.99), run.failures);
  if (!kinds) return;
  for (std::size_t k = 0; k < std::size(kKinds); ++k) {
    // Kinds that got no requests are skipped, for example the fifth kind without --short-texts.
    if (run.by_kind[k].empty()) continue;
    std::printf("    %-22s %5zu requests, p50 %6.2f ms, p99 %6.2f ms\n", kKinds[k], run.by_kind[k].size(),
                percentile(run.by_kind[k], 0.50), percentile(run.by_kind[k], 0.99));
  }
}

// One store served on a loopback port, filled when empty.
struct Served {
  std::string name;
  std::unique_ptr<server::StudyServer> server;
  std::string base;
  // The game count of the store's first collection, read after the server starts; it is printed
  // with each run and bounds the ids fetched.
  long games = 0;
  double warm_ms = 0;
  // `indexed` is the best of the indexed rounds; `floor` is the searches run against the store
  // directly without HTTP; `by_id` is single-game fetches.
  Run baseline, indexed, floor, by_id;
  std::vector<double> rounds;  // requests/s of each indexed round
};

// One row per run: the rate, then p50/p99 in ms for each kind that has requests, in the order of
// kKinds.
void summary(const char* title, const Run& run) {
  std::printf("  %-16s %7.0f req/s", title, run.per_second);
  for (std::size_t k = 0; k < std::size(kKinds); ++k) {
    if (run.by_kind[k].empty()) continue;
    std::printf(" | %5.2f/%6.2f", percentile(run.by_kind[k], 0.50), percentile(run.by_kind[k], 0.99));
  }
  std::printf("\n");
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The program's own import of the archive into a new games database, import-collection of it
// into every store, then the program's import once more, so that what else the machine does
// weighs on both sides: games per second of each, and each store's share of the program's
// better rate. The stores must not hold the collection "import" yet; without --db the import
// goes into a new SQLite file.
int measure_imports(long games, std::vector<std::string> dbs, const std::filesystem::path& dir) {
  // The ZIP is written into the run's temporary directory, which main removes at the end.
  const auto zip = dir / "games.zip";
  {
    const auto start = Clock::now();
    // The game count is at most 1,000,000 after option's clamp, so the cast to int cannot
    // overflow.
    bench::write_corpus_zip(zip, bench::generate_corpus(static_cast<int>(games)));
    std::printf("Wrote %ld generated records to a ZIP of %.1f MB in %.1f s\n", games,
                static_cast<double>(std::filesystem::file_size(zip)) / 1e6, seconds_since(start));
  }
  if (dbs.empty()) dbs.push_back((dir / "server.db").string());
  int code = 0;
  // Each run imports into its own new database file, program-1.db or program-2.db, so the second
  // run does not land in the first's database. An import count other than `games` sets the exit
  // code to 1.
  auto program_import = [&](int run) {
    GamesDatabase db(dir / ("program-" + std::to_string(run) + ".db"));
    const auto start = Clock::now();
    const ImportStats stats = db.import_zip_file(zip);
    const double s = seconds_since(start);
    std::printf("the program's own import: %d games in %.2f s, %.0f games/s\n", stats.imported, s,
                static_cast<double>(stats.imported) / s);
    if (stats.imported != games) code = 1;
    return static_cast<double>(stats.imported) / s;
  };
  // Every store receives this collection. The check below finds it by this code and refuses a
  // store that already has it.
  const server::Collection collection{"import", "Import", "Імпорт", "", ""};
  std::vector<double> rates;
  // The first of the program's two imports runs before any store, the second after all of them.
  const double first = program_import(1);
  for (const std::string& db : dbs) {
    const auto store = server::open_server_store(db, 2);
    // Returns 2 before any import into this store. Stores earlier in the list have already been
    // imported into.
    for (const auto& c : store->collections()["collections"]) {
      if (c["code"] == collection.code) {
        std::fprintf(stderr, "%s already holds the collection \"import\": give a fresh database\n",
                     server::printable_db(db).c_str());
        return 2;
      }
    }
    const auto start = Clock::now();
    const server::ImportStats stats = server::import_collection(*store, collection, {zip.string()});
    const double s = seconds_since(start);
    // Games per second for this store, counting only the games that imported without error.
    rates.push_back(static_cast<double>(stats.imported) / s);
    std::printf("import-collection into %s: %zu games imported, %zu errors, %.2f s, %.0f games/s\n",
                server::printable_db(db).c_str(), stats.imported, stats.errors.size(), s, rates.back());
    // A store passes only when every generated record was imported and no errors were reported.
    if (stats.imported != static_cast<std::size_t>(games) || !stats.errors.empty()) code = 1;
  }
  // The faster of the program's two runs is the yardstick each store's rate is divided by.
  const double program = std::max(first, program_import(2));
  std::printf("\nImport of %ld games from a ZIP, games per second:\n", games);
  std::printf("  %-60s %8.0f (the better of two runs, before and after the stores)\n", "the program's own import",
              program);
  for (std::size_t i = 0; i < dbs.size(); ++i) {
    // A share below 1 means the store imported more slowly than the program's best run. For
    // example, 12000 games/s against 20000 prints 0.60.
    std::printf("  %-60s %8.0f = %.2f of the program's\n", server::printable_db(dbs[i]).c_str(), rates[i],
                rates[i] / program);
  }
  return code;
}

}  // namespace

// A TCP connection to the loopback port from the given local address (127.0.0.x all reach
// the loopback, and the server sees each as its own address); -1 when it cannot be made.
int connect_from(const std::string& from, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  // A 30-second receive timeout: a recv on this socket then fails after 30 s of silence, so a
  // flood thread waiting for an answer cannot block forever.
  timeval wait{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // Binding before connect is what makes the server see `from` as the client's address rather than
  // 127.0.0.1.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The status of the answer read until the server closes; 0 when none came.
int answer_status(int fd) {
  std::string got;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got.rfind("HTTP/1.1 ", 0) == 0 && got.size() >= 12 ? std::atoi(got.c_str() + 9) : 0;
}

struct FloodCounts {
  std::atomic<long> connections{0};
  std::atomic<long> cut{0};  // slow senders the server let go
  // Slots are indexed by outcome rather than by status class. 429 has slot 2 and 503 has slot 5,
  // so they are not counted among the 4xx and 5xx answers.
  std::atomic<long> by_status[6] = {};  // 0: none, 1: 2xx, 4: 4xx (not 429), 2: 429, 5: 503, 3: other
};

// --flood: `per_address` connections from each of `addresses` loopback addresses (127.0.0.2 up)
// either trickle a request a byte a second (slow) or sign in over and over with the right
// password (signin, the costliest), while searches from 127.0.0.1 are timed.
int measure_flood(const std::string& kind, long addresses, long per_address, long requests, long threads,
                  const std::string& db, long games) {
  // `kind` "none" starts no flood threads and waits no time before measuring, which gives the
  // unflooded figures for comparison.
  server::ServerOptions options;
  options.db_path = db;
  server::StudyServer srv(options);
  // Games are generated only when the store has no collection at all.
  if (srv.store().collections()["collections"].empty()) fill(srv.store(), games);
  // Port 0: the system chooses a free port, and bind returns it.
  const int port = srv.bind("127.0.0.1", 0);
  srv.store().warm_up();
  srv.start();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string account = R"({"username": "flooder", "password": "flood-password"})";
  {
    http::HttpClient client;
    // Registers the account the signin flood uses; the answer is not checked.
    client.post_json(base + "/api/auth/register", account);
  }
  std::atomic<bool> stop{false};
  FloodCounts counts;
  std::vector<std::thread> flooders;
  for (long a = 0; a < (kind == "none" ? 0 : addresses); ++a) {
    const std::string from = "127.0.0." + std::to_string(2 + a);
    for (long c = 0; c < per_address; ++c) {
      // Each thread reconnects from its address until `stop`, so `per_address` connections from
      // each address are kept going at once.
      flooders.emplace_back([&, from] {
        while (!stop) {
          const int fd = connect_from(from, port);
          // When the connection fails, the thread waits 100 ms before trying again rather than
          // spinning.
          if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
          }
          ++counts.connections;
          if (kind == "slow") {
            // The headers never end: there is no blank line, and a thousand header lines follow at
            // one byte per iteration.
            const std::string request = "GET /api/games HTTP/1.1\r\nHost: 127.0.0.1\r\n";
            std::string trickle = request;
            for (int i = 0; i < 1000; ++i) trickle += "X-" + std::to_string(i) + ": 1\r\n";  // hours at this pace
            bool alive = true;
            for (std::size_t i = 0; alive && !stop && i < trickle.size(); ++i) {
              alive = ::send(fd, trickle.data() + i, 1, MSG_NOSIGNAL) == 1;
              pollfd p{fd, POLLIN, 0};
              // The one-second poll also paces the trickle. Anything readable means the server
              // answered or closed, and the connection is given up.
              if (alive && ::poll(&p, 1, 1000) > 0) alive = false;  // an answer or a close: let go
            }
            // Every slow connection that ends before `stop`, whether by answer, close or failed
            // send, counts as cut by the server.
            if (!stop) ++counts.cut;
          } else {
            // "Connection: close" makes the server end the connection after its answer, which
            // answer_status waits for.
            const std::string request = "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                        "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                        std::to_string(account.size()) + "\r\n\r\n" + account;
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            const int status = answer_status(fd);
            // For example, 200 goes to slot 1, 401 to slot 4, 500 to slot 3, and no answer to slot
            // 0.
            const int slot = status == 0 ? 0 : status == 429 ? 2 : status == 503 ? 5 : status / 100 == 2 ? 1
                                                                                    : status / 100 == 4 ? 4 : 3;
            ++counts.by_status[slot];
            // After 429 or 503, the thread waits 50 ms before its next connection.
            if (status == 429 || status == 503) std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          ::close(fd);
        }
      });
    }
  }
  // Three seconds for the flood to build up before searches are timed; none with "none".
  std::this_thread::sleep_for(std::chrono::seconds(kind == "none" ? 0 : 3));  // the flood builds up
  // Only the first four kinds: the short-text kind is never sent during a flood.
  const unsigned kinds = std::size(kKinds) - 1;
  const Run run = measure(requests, threads, kinds, [&](std::mt19937& rng, unsigned k) {
    // One client per measuring thread, reused for all that thread's requests.
    thread_local http::HttpClient client;
    const http::Response r =
        client.get(base + "/api/games", http_query(query(k, rng)), {}, http::Timeouts::within(std::chrono::seconds(30)));
    // Only a 200 answer counts as success; a timeout or any other status is a failure.
    return r.answered() && r.status == 200;
  });
  // Slow flooders notice `stop` within a poll second; signin flooders can still be waiting in recv
  // for up to the 30-second timeout, so the join can take that long.
  stop = true;
  for (auto& t : flooders) t.join();
  srv.stop();
  std::printf("flood %s from %ld addresses x %ld connections: %ld connections made", kind.c_str(), addresses,
              per_address, counts.connections.load());
  if (kind == "slow") std::printf(", %ld cut by the server", counts.cut.load());
  if (kind == "signin") {
    std::printf(", sign-ins answered 2xx %ld, 429 %ld, 503 %ld, other 4xx %ld, other %ld, none %ld",
                counts.by_status[1].load(), counts.by_status[2].load(), counts.by_status[5].load(),
                counts.by_status[4].load(), counts.by_status[3].load(), counts.by_status[0].load());
  }
  std::printf("\n");
  report("GET /api/games during the flood", run, false);
  // The exit code depends only on the timed searches; the flood's own outcomes are just printed.
  return run.failures == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    std::cout << "Usage: tavo-study-server-load [--games N] [--requests N] [--concurrency N] [--db DATABASE]...\n"
                 "                              [--rounds N] [--spread] [--short-texts] [--no-baseline] [--explain]\n"
                 "Without --db the games go into a temporary database that is removed at the end;\n"
                 "with it (a SQLite file or a postgresql:// URI), an existing benchmark collection\n"
                 "there is reused. Give --db more than once to measure several stores side by side in\n"
                 "one run: each is served on its own port, and the searches over HTTP alternate\n"
                 "between them for --rounds rounds (default 1 for one store, 3 for several).\n"
                 "--spread then sends one more run spread over all of them (each request to the next\n"
                 "server in turn): give the same PostgreSQL URI twice for two servers on one database.\n"
                 "--flood slow|signin|none [--flood-addresses N] [--flood-connections N] times searches\n"
                 "from 127.0.0.1 while N connections from each of 127.0.0.2 up trickle a request a byte a\n"
                 "second (slow) or sign in over and over (signin); none measures without a flood.\n"
                 "--short-texts adds a fifth kind: player texts of one or two characters.\n"
                 "Runs the same searches four ways: scanning every game as before the index (the\n"
                 "baseline, unless --no-baseline), by index, by index without HTTP (the floor), and\n"
                 "fetches of one game by id. --explain first prints how SQLite runs each kind.\n"
                 "The baseline and --explain are the SQLite store's only.\n"
                 "--import N instead times import-collection of a ZIP of N generated records into each\n"
                 "--db (fresh databases; without --db a new SQLite file) beside the program's own\n"
                 "import of the same ZIP (bench/server_import.sh runs it on both stores).\n";
    return 0;
  }
  const long games = option(args, "games", 100000, 1, 1000000);
  const long requests = option(args, "requests", 4000, 1, 100000);
  const long threads = option(args, "concurrency", 4, 1, 64);
  // These flags count wherever they appear among the arguments.
  const bool skip_baseline = std::find(args.begin(), args.end(), "--no-baseline") != args.end();
  const bool explain = std::find(args.begin(), args.end(), "--explain") != args.end();
  const bool short_texts = std::find(args.begin(), args.end(), "--short-texts") != args.end();
  const bool spread = std::find(args.begin(), args.end(), "--spread") != args.end();

  std::vector<std::string> dbs;
  // Every "--db" followed by a value adds a store, in the order given.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--db") dbs.push_back(args[i + 1]);
  }
  // Defaults to three rounds with several stores, so that each store gets several turns, and one
  // round otherwise.
  const long rounds = option(args, "rounds", dbs.size() > 1 ? 3 : 1, 1, 20);
  // A temporary directory per process id, so runs at the same time do not share files.
  const auto dir = std::filesystem::temp_directory_path() / ("tavo-load-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // --import takes precedence over --flood and the search runs.
  if (const long import_games = option(args, "import", 0, 0, 1000000); import_games > 0) {
    const int result = measure_imports(import_games, dbs, dir);
    std::filesystem::remove_all(dir);
    return result;
  }
  // Without --db, the store is an SQLite file inside the temporary directory, removed with it at
  // the end.
  if (dbs.empty()) dbs.push_back((dir / "server.db").string());
  // --flood needs a value after it, and it uses only the first store.
  if (auto flood = std::find(args.begin(), args.end(), "--flood"); flood != args.end() && flood + 1 != args.end()) {
    const int result = measure_flood(*(flood + 1), option(args, "flood-addresses", 10, 1, 250),
                                     option(args, "flood-connections", 16, 1, 256), requests, threads, dbs[0], games);
    std::filesystem::remove_all(dir);
    return result;
  }
  int code = 0;
  {
    std::vector<Served> stores;
    for (const std::string& db : dbs) {
      Served& s = stores.emplace_back();
      s.name = server::printable_db(db);
      server::ServerOptions options;
      options.db_path = db;
      s.server = std::make_unique<server::StudyServer>(options);
      // Only the first collection is looked at, both to decide on reuse and, below, for the game
      // count.
      const auto existing = s.server->store().collections()["collections"];
      if (!existing.empty() && existing[0]["total"].get<long>() > 0) {
        std::cout << "Reusing " << existing[0]["total"] << " games of " << s.name << "\n";
      } else {
        const auto fill_start = Clock::now();
        fill(s.server->store(), games);
        std::cout << "Filled " << games << " games into " << s.name << " in "
                  << std::chrono::duration<double>(Clock::now() - fill_start).count() << " s\n";
      }
      // Each store gets its own system-chosen port.
      s.base = "http://127.0.0.1:" + std::to_string(s.server->bind("127.0.0.1", 0));
      // As a served process does before its first request.
      const auto warm_start = Clock::now();
      // Timed apart from the searches, so the first round does not pay for loading the games.
      s.server->store().warm_up();
      s.warm_ms = std::chrono::duration<double, std::milli>(Clock::now() - warm_start).count();
      std::printf("%s: warm-up (games read into memory): %.1f ms\n", s.name.c_str(), s.warm_ms);
      s.server->start();
      s.games = s.server->store().collections()["collections"][0]["total"].get<long>();
    }
    // Four kinds, or five with --short-texts.
    const unsigned kinds = std::size(kKinds) - (short_texts ? 0 : 1);
    // Builds a request sender for one URL; measure calls it with each thread's generator and the
    // drawn kind.
    auto over_http = [&](const std::string& url) {
      return [url](std::mt19937& rng, unsigned kind) {
        thread_local http::HttpClient client;
        const http::Response r =
            client.get(url, http_query(query(kind, rng)), {}, http::Timeouts::within(std::chrono::seconds(30)));
        return r.answered() && r.status == 200;
      };
    };
    for (Served& s : stores) {
      // Query plans and the scan baseline are the SQLite store's own.
      auto* sqlite = dynamic_cast<server::SqliteStore*>(&s.server->store());
      if (explain && sqlite) {
        // Seed 1 gives the same sample query of each kind on every run.
        std::mt19937 rng(1);
        for (unsigned k = 0; k < kinds; ++k) {
          std::printf("%s:\n", kKinds[k]);
          for (const std::string& line : sqlite->search_plan(query(k, rng))) std::printf("    %s\n", line.c_str());
        }
      }
      if (!skip_baseline && sqlite) {
        std::printf("%s, %ld requests over %ld games, %ld client threads:\n", s.name.c_str(), requests, s.games, threads);
        // Scan mode is on only for the baseline run and is turned off before the indexed rounds.
        sqlite->set_search_by_scan(true);
        s.baseline = measure(requests, threads, kinds, over_http(s.base + "/api/games"));
        sqlite->set_search_by_scan(false);
        report("baseline (scan of every game)", s.baseline, true);
      }
    }
    // The stores take turns, so that what else the machine does falls on each alike.
    for (long round = 0; round < rounds; ++round) {
      for (Served& s : stores) {
        std::printf("%s, round %ld, %ld requests over %ld games, %ld client threads:\n", s.name.c_str(), round + 1,
                    requests, s.games, threads);
        const Run run = measure(requests, threads, kinds, over_http(s.base + "/api/games"));
        report("index", run, true);
        s.rounds.push_back(run.per_second);
        if (run.failures != 0) code = 1;
        // The best round stands for the store: the others lost more to what else ran.
        if (round == 0 || run.per_second > s.indexed.per_second) s.indexed = run;
      }
    }
    Run spread_run;
    // Spreading needs at least two servers. With one store or without --spread, `spread_run` keeps
    // a rate of 0, and the side-by-side summary skips it.
    if (spread && stores.size() > 1) {
      std::vector<std::string> urls;
      for (const Served& s : stores) urls.push_back(s.base + "/api/games");
      // A shared turn counter: consecutive requests, from any thread, go to consecutive servers
      // round-robin.
      std::atomic<std::size_t> turn{0};
      spread_run = measure(requests, threads, kinds, [&](std::mt19937& rng, unsigned kind) {
        return over_http(urls[turn++ % urls.size()])(rng, kind);
      });
      std::printf("Spread over all %zu servers:\n", stores.size());
      report("index", spread_run, true);
      if (spread_run.failures != 0) code = 1;
    }
    for (Served& s : stores) {
      auto& store = s.server->store();
      // A search that matches no games counts as a failure here, just like a failed request over
      // HTTP.
      s.floor = measure(requests, threads, kinds, [&](std::mt19937& rng, unsigned kind) {
        return !store.search_text(query(kind, rng)).empty();
      });
      std::printf("%s:\n", s.name.c_str());
      report("floor (same searches, no HTTP)", s.floor, true);
      const std::string base = s.base;
      const long total_games = s.games;
      s.by_id = measure(requests, threads, 1, [&](std::mt19937& rng, unsigned) {
        thread_local http::HttpClient client;
        // Ids are drawn from 1 to the game count read after start.
        const auto id = 1 + static_cast<long>(rng() % static_cast<unsigned long>(total_games));
        const http::Response r = client.get(base + "/api/games/" + std::to_string(id), {}, {},
                                            http::Timeouts::within(std::chrono::seconds(30)));
        return r.answered() && r.status == 200;
      });
      report("one game by id", s.by_id, false);
      // Each server stops once its own floor and fetch runs are done.
      s.server->stop();
      // The baseline ratio is printed only when a baseline ran, that is, for an SQLite store
      // without --no-baseline.
      if (s.baseline.per_second > 0) {
        std::printf("index / baseline: %.1fx the requests per second\n", s.indexed.per_second / s.baseline.per_second);
      }
      std::printf("index / floor: %.2f of the floor's requests per second\n", s.indexed.per_second / s.floor.per_second);
      const double fetch = percentile(s.by_id.all, 0.50);
      // Kinds 1 and 2, the player and tournament searches, compared at p50 with fetching one game.
      for (unsigned k : {1u, 2u}) {
        std::printf("%s search / fetch by id at p50: %.1fx\n", kKinds[k], percentile(s.indexed.by_kind[k], 0.50) / fetch);
      }
      // A failure in the baseline, floor or fetch runs also sets the exit code; indexed failures
      // were counted per round.
      if (s.baseline.failures + s.by_id.failures + s.floor.failures != 0) code = 1;
    }
    if (stores.size() > 1) {
      std::printf("\nSide by side (index over HTTP, the best of %ld rounds; p50/p99 ms of pages by date | player |\n"
                  "tournament by moves | collection and years):\n", rounds);
      for (const Served& s : stores) {
        std::printf("%s\n", s.name.c_str());
        summary("index", s.indexed);
        std::printf("  rounds req/s:");
        for (const double r : s.rounds) std::printf(" %.0f", r);
        std::printf("; warm-up %.0f ms\n", s.warm_ms);
      }
      if (spread_run.per_second > 0) {
        std::printf("spread over all\n");
        summary("index", spread_run);
        std::printf("spread / %s requests per second: %.2f\n", stores[0].name.c_str(),
                    spread_run.per_second / stores[0].indexed.per_second);
      }
      // Each later store's best indexed rate over the first store's; above 1 means faster than the
      // first.
      for (std::size_t i = 1; i < stores.size(); ++i) {
        std::printf("%s / %s requests per second: %.2f\n", stores[i].name.c_str(), stores[0].name.c_str(),
                    stores[i].indexed.per_second / stores[0].indexed.per_second);
      }
    }
  }
  // Removing the directory also deletes the default SQLite database created there.
  std::filesystem::remove_all(dir);
  return code;
}
