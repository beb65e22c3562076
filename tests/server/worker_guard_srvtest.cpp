// Workers are not held by slow senders nor by requests waiting for a password hash.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/guarded_server.h"
#include "server/loopback.h"
#include "server/peers.h"
#include "support/http_client.h"

namespace tavo::server {
namespace {

using namespace std::chrono_literals;
using test::RawConnection;

int port_of(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

// Connections that send the start of a request and then nothing more.
std::vector<std::unique_ptr<RawConnection>> stalled_senders(int port, int count) {
  std::vector<std::unique_ptr<RawConnection>> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(std::make_unique<RawConnection>(port));
    out.back()->send("GET /api/games HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
  }
  return out;
}

// A GuardedServer with routes of the test's own, served on a background thread.
class OwnServer {
 public:
  explicit OwnServer(ConnectionLimits limits) : server_(std::move(limits), nullptr) {}
  ~OwnServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  GuardedServer& routes() { return server_; }
  std::string start() {
    const int port = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    return "http://127.0.0.1:" + std::to_string(port);
  }

 private:
  GuardedServer server_;
  std::thread thread_;
};

TEST(WorkerGuardTest, ReadingSlotsDropTheLongestReaderOfAnAddressOrOfTheBusiestAndSpareBodiesFirst) {
  std::vector<int> dropped;
  ReadingSlots slots(2, 4, [&](int fd) { dropped.push_back(fd); });
  const auto a1 = slots.enter("a", 1);
  EXPECT_FALSE(slots.pressed());
  const auto a2 = slots.enter("a", 2);
  EXPECT_TRUE(slots.pressed());
  slots.headers_read(a1);  // a1 is into its body
  const auto a3 = slots.enter("a", 3);  // the address is full: a2, still in its headers, goes
  slots.enter("b", 4);
  slots.enter("", 5);  // a trusted proxy's connection has no cap of its own
  slots.enter("c", 6);  // all are full: a reads the most, and a3 is its oldest still in its headers
  EXPECT_EQ(dropped, (std::vector<int>{2, 3}));
  EXPECT_TRUE(slots.leave(a2));
  EXPECT_TRUE(slots.leave(a3));
  EXPECT_FALSE(slots.leave(a1));
  EXPECT_EQ(slots.reading(), 3u);
  slots.enter("c", 7);
  slots.enter("e", 8);  // full again: c reads the most, though b came first
  EXPECT_EQ(dropped, (std::vector<int>{2, 3, 6}));
}

TEST(WorkerGuardTest, SlowSendersOfOneAddressHoldNoMoreThanItsReadingSlots) {
  test::RunningServer server(false, [](ServerOptions& o) {
    o.limits.workers = 4;
    o.limits.request_deadline = 60s;
    o.limits.reading_per_address = 2;
    o.limits.max_reading = 100;
  });
  auto slow = stalled_senders(port_of(server.url()), 6);
  http::HttpClient client;
  const http::Response r = client.get(server.url() + "/api/games/collections", {}, {}, http::Timeouts::within(20s));
  EXPECT_EQ(r.status, 200) << r.kind();
  // The two that kept their slots are still being read; the others were let go.
  int cut = 0;
  for (auto& conn : slow) cut += conn->closed_within(100) ? 1 : 0;
  EXPECT_GE(cut, 4);
}

TEST(WorkerGuardTest, UnderPressureHeadersMustComeQuicklySoSlowSendersFreeTheirWorkers) {
  test::RunningServer server(false, [](ServerOptions& o) {
    o.limits.workers = 4;
    o.limits.request_deadline = 60s;
    o.limits.reading_per_address = 100;
    o.limits.max_reading = 8;  // four readers are pressure
    o.limits.pressure_header_deadline = 500ms;
  });
  auto slow = stalled_senders(port_of(server.url()), 4);  // every worker
  http::HttpClient client;
  const http::Response r = client.get(server.url() + "/api/games/collections", {}, {}, http::Timeouts::within(20s));
  EXPECT_EQ(r.status, 200) << r.kind();
  for (auto& conn : slow) {
    const std::string answer = conn->receive(20000);
    EXPECT_EQ(RawConnection::status_of(answer), 408) << answer;
  }
}

TEST(WorkerGuardTest, RequestsWaitingForAHashHoldNoWorkerAndAFullQueueAnswers503) {
  ConnectionLimits limits;
  limits.workers = 2;
  limits.slow_paths = {"/hash"};
  limits.slow_workers = 1;
  limits.max_slow_queued = 2;
  limits.slow_retry_after = 7s;
  OwnServer own(limits);
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int entered = 0;
  own.routes().Post("/hash", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    ++entered;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    res.set_content("{}", "application/json");
  });
  own.routes().Get("/fast", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  const std::string url = own.start();
  const std::string request = "POST /hash HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> waiting;
  waiting.push_back(std::make_unique<RawConnection>(port_of(url)));
  waiting.back()->send(request);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return entered == 1; }));
  }
  // One is being answered; of three more, two wait in the queue and one is turned away.
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(std::make_unique<RawConnection>(port_of(url)));
    waiting.back()->send(request);
  }
  for (int i = 0; i < 3; ++i) {
    http::HttpClient client;
    const http::Response r = client.get(url + "/fast", {}, {}, http::Timeouts::within(20s));
    EXPECT_EQ(r.status, 200) << r.kind();
  }
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  changed.notify_all();
  int answered = 0;
  int busy = 0;
  for (auto& conn : waiting) {
    const std::string answer = conn->receive(20000);
    const int status = RawConnection::status_of(answer);
    if (status == 200) ++answered;
    if (status == 503) {
      ++busy;
      EXPECT_NE(answer.find("Retry-After: 7\r\n"), std::string::npos) << answer;
      EXPECT_NE(answer.find("{\"error\": "), std::string::npos) << answer;
    }
  }
  EXPECT_EQ(answered, 3);
  EXPECT_EQ(busy, 1);
  EXPECT_EQ(entered, 3);
}

TEST(WorkerGuardTest, AnAnswerWorkedOutPastTheWriteDeadlineIsStillWrittenWhole) {
  ConnectionLimits limits;
  limits.write_deadline = 2s;
  OwnServer own(limits);
  const std::string big(16u << 20, 'x');
  own.routes().Get("/late", [&](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(2500ms);  // longer than the write deadline
    res.set_content(big, "text/plain");
  });
  const std::string url = own.start();
  http::HttpClient client;
  http::Timeouts timeouts = http::Timeouts::within(30s);
  timeouts.max_answer_bytes = 32u << 20;
  const http::Response r = client.get(url + "/late", {}, {}, timeouts);
  EXPECT_EQ(r.status, 200) << r.kind();
  EXPECT_EQ(r.body.size(), big.size());
}

}  // namespace
}  // namespace tavo::server
