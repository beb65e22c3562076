// Measures the reference server answering game searches: fills a collection with synthetic
// games, serves it on a loopback port and sends a bounded number of searches from a few
// client threads. Prints requests per second and latency percentiles.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "server/study_server.h"
#include "support/http_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tavo;

const char* const kNames[] = {"Cho Chikun", "Iyama Yuta", "Lee Sedol", "Ke Jie", "Shin Jinseo",
                              "Park Junghwan", "Go Seigen", "Honinbo Shusaku", "Takemiya Masaki",
                              "Otake Hideo", "Kobayashi Koichi", "Rin Kaiho", "Sakata Eio", "Fujisawa Shuko",
                              "Ichiriki Ryo", "Shibano Toramaru", "Yu Zhengqi", "Gu Li", "Chang Hao", "Lee Changho"};
const char* const kEvents[] = {"Honinbo", "Meijin", "Kisei", "Oza", "Tengen", "Judan", "Gosei",
                               "Ing Cup", "Samsung Cup", "LG Cup", "Chunlan Cup", "Fujitsu Cup"};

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

void fill(server::ServerStore& store, long games) {
  std::mt19937 rng(7);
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
    std::snprintf(date, sizeof date, "%04u-%02u-%02u", 1950 + static_cast<unsigned>(rng() % 75),
                  1 + static_cast<unsigned>(rng() % 12), 1 + static_cast<unsigned>(rng() % 28));
    f.game_date = date;
    f.tournament = kEvents[rng() % std::size(kEvents)];
    f.num_moves = 50 + static_cast<long>(rng() % 300);
    batch.emplace_back("(;GM[1]SZ[19]PB[" + f.black_player + "]PW[" + f.white_player + "]C[" + std::to_string(i) +
                           "];B[pd];W[dd];B[pq];W[dp])",
                       f);
    if (batch.size() == 5000) {
      store.add_games("bench", batch);
      batch.clear();
    }
  }
  store.add_games("bench", batch);
}

const char* const kKinds[] = {"pages by date", "player", "tournament by moves", "collection and years"};

// A mix of the browser's searches: plain pages by date, a player, a tournament, a year range.
http::Pairs query(unsigned kind, std::mt19937& rng) {
  // Filtered searches ask for their first page, plain browsing for any of the first 50.
  const unsigned page = kind == 1 || kind == 2 ? 1 : 1 + rng() % 50;
  http::Pairs q = {{"page", std::to_string(page)}, {"limit", "100"}};
  switch (kind) {
    case 0:
      q.insert(q.end(), {{"sort_by", "date"}, {"sort_order", "desc"}});
      break;
    case 1:
      q.insert(q.end(), {{"sort_by", "date"}, {"sort_order", "desc"}, {"player", kNames[rng() % std::size(kNames)]}});
      break;
    case 2:
      q.insert(q.end(), {{"sort_by", "moves"}, {"sort_order", "asc"}, {"tournament", kEvents[rng() % std::size(kEvents)]}});
      break;
    default:
      q.insert(q.end(), {{"sort_by", "black"}, {"sort_order", "asc"}, {"collection", "bench"},
                         {"date_from", "1990-01-01"}, {"date_to", "1999-12-31"}});
      break;
  }
  return q;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    std::cout << "Usage: tavo-study-server-load [--games N] [--requests N] [--concurrency N] [--db PATH]\n"
                 "Without --db the games go into a temporary database that is removed at the end;\n"
                 "with it, an existing benchmark collection in PATH is reused.\n";
    return 0;
  }
  const long games = option(args, "games", 100000, 1, 1000000);
  const long requests = option(args, "requests", 4000, 1, 100000);
  const long threads = option(args, "concurrency", 4, 1, 64);

  std::string db_path;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--db") db_path = args[i + 1];
  }
  const auto dir = std::filesystem::temp_directory_path() / ("tavo-load-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  int code = 0;
  {
    server::ServerOptions options;
    options.db_path = db_path.empty() ? dir / "server.db" : std::filesystem::path(db_path);
    server::StudyServer server(options);
    const auto existing = server.store().collections()["collections"];
    if (!existing.empty() && existing[0]["total"].get<long>() > 0) {
      std::cout << "Reusing " << existing[0]["total"] << " games of " << options.db_path << "\n";
    } else {
      const auto fill_start = Clock::now();
      fill(server.store(), games);
      std::cout << "Filled " << games << " games in "
                << std::chrono::duration<double>(Clock::now() - fill_start).count() << " s\n";
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(server.bind("127.0.0.1", 0)) + "/api/games";
    server.start();

    std::atomic<long> next{0};
    std::atomic<long> failures{0};
    // (kind, milliseconds) of every request, per client thread.
    std::vector<std::vector<std::pair<unsigned, double>>> latencies(static_cast<std::size_t>(threads));
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (long t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        std::mt19937 rng(static_cast<unsigned>(t + 1));
        http::HttpClient client;
        while (next++ < requests) {
          const unsigned kind = rng() % std::size(kKinds);
          const auto q = query(kind, rng);
          const auto sent = Clock::now();
          const http::Response r = client.get(url, q, {}, http::Timeouts::within(std::chrono::seconds(30)));
          latencies[static_cast<std::size_t>(t)].emplace_back(
              kind, std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
          if (!r.answered() || r.status != 200) ++failures;
        }
      });
    }
    for (auto& w : workers) w.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    server.stop();

    auto percentile = [](std::vector<double>& v, double p) {
      if (v.empty()) return 0.0;
      std::sort(v.begin(), v.end());
      return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
    };
    std::vector<double> all;
    std::vector<std::vector<double>> by_kind(std::size(kKinds));
    for (const auto& l : latencies) {
      for (const auto& [kind, ms] : l) {
        all.push_back(ms);
        by_kind[kind].push_back(ms);
      }
    }
    std::printf("%ld searches over %ld games, %ld client threads: %.0f requests/s, p50 %.1f ms, p99 %.1f ms, "
                "%ld failed\n",
                requests, games, threads, static_cast<double>(requests) / seconds, percentile(all, 0.50),
                percentile(all, 0.99), failures.load());
    for (std::size_t k = 0; k < std::size(kKinds); ++k) {
      std::printf("  %-22s %5zu requests, p50 %.1f ms, p99 %.1f ms\n", kKinds[k], by_kind[k].size(),
                  percentile(by_kind[k], 0.50), percentile(by_kind[k], 0.99));
    }
    code = failures.load() == 0 ? 0 : 1;
  }
  std::filesystem::remove_all(dir);
  return code;
}
