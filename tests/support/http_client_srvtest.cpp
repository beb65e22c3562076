/*
 * Runs the HTTP client against a loopback server, both plain and TLS. The server's routes echo
 * requests, answer with non-JSON, stall behind a gate, send a very large JSON array, or answer 429
 * with an optional Retry-After. Each fixture builds the server with add_routes and hands it to
 * LoopbackServer, and its destructor opens the gate so a stalled /slow handler returns and the
 * server can stop. The tests cover query encoding, headers, status codes, how transport failures
 * are told apart, byte and value limits on answers, Retry-After parsing, cancelling, and trusting
 * an extra CA file.
 */
#include "support/http_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "server/loopback.h"
#include "test_support/temp_dir.h"

namespace tavo::http {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;

// Holds a handler until the test ends, so a request can outlast its time-out.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    // wait_for limits the stall to 10 seconds so a handler cannot hang if release is never called.
    // The predicate guards against spurious wake-ups.
    cv.wait_for(lock, 10s, [this] { return open; });
  }
  void release() {
    std::lock_guard lock(mutex);
    // open is set under the mutex before notify_all, so a waiter that checks the predicate
    // afterwards cannot miss it.
    open = true;
    cv.notify_all();
  }
};

void add_routes(httplib::Server& s, Gate& gate) {
  s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
    // The raw target is echoed so the test sees the exact query string the client built.
    nlohmann::json j = {{"method", req.method},
                        {"target", req.target},
                        {"token", req.get_header_value("Authorization")}};
    res.set_content(j.dump(), "application/json");
  });
  s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    nlohmann::json j = {{"method", req.method},
                        {"type", req.get_header_value("Content-Type")},
                        {"body", req.body}};
    // Answering 201 rather than 200 shows that the client reports the server's status instead of
    // assuming one.
    res.status = 201;
    res.set_content(j.dump(), "application/json");
  });
  s.Get("/text", [](const httplib::Request&, httplib::Response& res) {
    // An HTML body with an error status counts as answered but yields no JSON.
    res.status = 500;
    res.set_content("<html>oops</html>", "text/html");
  });
  s.Get("/slow", [&gate](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("{}", "application/json");
  });
  // 3 bytes a value: an array of a million empty objects.
  s.Get("/many", [](const httplib::Request&, httplib::Response& res) {
    std::string body = "[";
    // The body is one bracket, then "{}", then 999,999 copies of ",{}", then the closing bracket:
    // 1 + 2 + 2,999,997 + 1 = 3,000,001 bytes.
    for (int i = 0; i < 1'000'000; ++i) body += i == 0 ? "{}" : ",{}";
    res.set_content(body + "]", "application/json");
  });
  s.Get("/locked", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 429;
    // Retry-After is set only when a wait parameter is given, so its absence is covered too.
    if (req.has_param("wait")) res.set_header("Retry-After", req.get_param_value("wait"));
    res.set_content(R"({"error": "Too many"})", "application/json");
  });
}

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() {
    auto s = std::make_unique<httplib::Server>();
    add_routes(*s, gate_);
    server_ = std::make_unique<LoopbackServer>(std::move(s));
  }
  // This runs before the members are destroyed, so a parked /slow handler is released and the
  // server can shut down.
  ~HttpClientTest() override { gate_.release(); }

  Gate gate_;
  std::unique_ptr<LoopbackServer> server_;
  HttpClient client_;  // closes its connection before the server stops
};

TEST_F(HttpClientTest, GetSendsTheQueryInOrderEncodedAndTheHeaders) {
  // Parameters keep the given order and are percent-encoded: spaces become %20, & becomes %26, and
  // each byte of a multi-byte character gets its own escape.
  Response r = client_.get(server_->url() + "/echo", {{"page", "2"}, {"player", "Cho U & Iyama"}, {"a", "é"}},
                           {{"Authorization", "Bearer abc"}});
  ASSERT_TRUE(r.answered()) << r.detail;
  EXPECT_EQ(r.status, 200);
  auto j = r.json();
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["method"], "GET");
  EXPECT_EQ((*j)["target"], "/echo?page=2&player=Cho%20U%20%26%20Iyama&a=%C3%A9");
  EXPECT_EQ((*j)["token"], "Bearer abc");
}

TEST_F(HttpClientTest, PostSendsTheJsonBodyAndReadsTheStatus) {
  Response r = client_.post_json(server_->url() + "/echo", R"({"x":1})");
  ASSERT_TRUE(r.answered()) << r.detail;
  EXPECT_EQ(r.status, 201);
  auto j = r.json();
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["method"], "POST");
  EXPECT_EQ((*j)["type"], "application/json");
  EXPECT_EQ((*j)["body"], R"({"x":1})");
}

TEST_F(HttpClientTest, AnAnswerThatIsNotJsonKeepsItsStatusAndHasNoJson) {
  Response r = client_.get(server_->url() + "/text");
  ASSERT_TRUE(r.answered());
  EXPECT_EQ(r.status, 500);
  EXPECT_FALSE(r.json());
}

TEST_F(HttpClientTest, TransportFailuresAreToldApart) {
  struct Case {
    std::string url;
    Failure expected;
    std::string kind;
  };
  // closed_port gives a port with nothing listening, so that connection is refused. plain_as_tls
  // speaks TLS to the plain server, so the handshake fails.
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::closed_port());
  const std::string plain_as_tls = "https://127.0.0.1:" + std::to_string(server_->port());
  for (const Case& c : {Case{closed + "/echo", Failure::refused, "connection refused"},
                        // Connected and sent: the server may have acted on it.
                        Case{server_->url() + "/slow", Failure::no_answer, "no answer in time"},
                        Case{plain_as_tls + "/echo", Failure::tls, "TLS failure"}}) {
    // The 1-second limit ends the /slow case while the gate is still closed, so it is classed as
    // no answer rather than refused.
    Response r = client_.get(c.url, {}, {}, Timeouts::within(1s));
    EXPECT_FALSE(r.answered()) << c.url;
    EXPECT_EQ(r.failure, c.expected) << c.url << ": " << r.detail;
    EXPECT_EQ(r.kind(), c.kind);
    // Each failure case reports status 0, since no answer was read.
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(HttpClientTest, AnswersAreBoundedBeforeTheyAreBuilt) {
  // Bytes: the transfer stops at the request's own cap.
  Timeouts small = Timeouts::within(5s);
  // 64 KB is far below the 3,000,001-byte body, so the transfer is cut off and no body is kept.
  small.max_answer_bytes = 64 * 1024;
  Response cut = client_.get(server_->url() + "/many", {}, {}, small);
  EXPECT_EQ(cut.failure, Failure::too_large);
  EXPECT_TRUE(cut.body.empty());
  // Values: the whole body arrives, but more values than allowed are never built.
  Response whole = client_.get(server_->url() + "/many", {}, {}, Timeouts::within(5s));
  ASSERT_TRUE(whole.answered()) << whole.detail;
  // A value limit below the number of objects refuses the whole answer even though every byte
  // arrived. 1,000,001 lets all of them be built.
  EXPECT_FALSE(whole.json(999'999));
  auto built = whole.json(1'000'001);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->size(), 1'000'000u);
}

TEST_F(HttpClientTest, RetryAfterIsReadInSeconds) {
  struct Case {
    std::string query;
    std::optional<long> seconds;
  };
  // An absent header and a date form both give no value. 0 stays 0 and is not treated as absent.
  for (const Case& c : {Case{"", std::nullopt}, Case{"?wait=120", 120L}, Case{"?wait=0", 0L},
                        Case{"?wait=Wed,%2021%20Oct%202015", std::nullopt}}) {
    Response r = client_.get(server_->url() + "/locked" + c.query);
    ASSERT_TRUE(r.answered()) << r.detail;
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.retry_after_seconds, c.seconds) << c.query;
  }
}

TEST_F(HttpClientTest, ACancelStopsARequestThatWaitsForItsAnswer) {
  Timeouts t = Timeouts::within(20s);
  // The flag is shared through a shared_ptr copied into the thread, so it stays alive for both the
  // request and the stopper.
  t.cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread stopper([flag = t.cancel] {
    std::this_thread::sleep_for(200ms);
    flag->store(true);
  });
  // Against a 20 s time-out, only the cancel can end it as "cancelled".
  Response r = client_.get(server_->url() + "/slow", {}, {}, t);
  stopper.join();
  EXPECT_EQ(r.failure, Failure::cancelled) << r.detail;
  EXPECT_EQ(r.kind(), "cancelled");
  // Already cancelled: nothing is sent at all.
  Response again = client_.get(server_->url() + "/echo", {}, {}, t);
  EXPECT_EQ(again.failure, Failure::cancelled);
}

class HttpClientTlsTest : public ::testing::Test {
 protected:
  HttpClientTlsTest() {
    // The self-signed certificate is written out so it serves both as the server's certificate and
    // as the client's extra CA file.
    auto cert = test::make_self_signed_cert();
    test::write_file(dir_ / "ca.pem", cert.cert_pem);
    test::write_file(dir_ / "key.pem", cert.key_pem);
    auto s = std::make_unique<httplib::SSLServer>((dir_ / "ca.pem").c_str(), (dir_ / "key.pem").c_str());
    add_routes(*s, gate_);
    server_ = std::make_unique<LoopbackServer>(std::move(s));
  }
  ~HttpClientTlsTest() override { gate_.release(); }

  test::TempDir dir_;
  Gate gate_;
  std::unique_ptr<LoopbackServer> server_;
};

TEST_F(HttpClientTlsTest, AnUnknownCertificateIsRefusedAndAnExtraCaFileMakesItTrusted) {
  HttpClient system_only;
  // The system store alone cannot verify a self-signed certificate, so the request fails as TLS.
  Response refused = system_only.get(server_->url() + "/echo", {}, {}, Timeouts::within(5s));
  EXPECT_EQ(refused.failure, Failure::tls) << refused.detail;

  HttpClient with_ca(dir_ / "ca.pem");
  Response r = with_ca.get(server_->url() + "/echo", {}, {}, Timeouts::within(5s));
  ASSERT_TRUE(r.answered()) << r.detail;
  EXPECT_EQ(r.status, 200);
}

TEST_F(HttpClientTlsTest, AnUnreadableExtraCaFileLeavesTheCertificateUntrusted) {
  // A CA path that does not exist causes no different failure. Verification still fails as TLS.
  HttpClient with_missing_ca(dir_ / "missing.pem");
  Response r = with_missing_ca.get(server_->url() + "/echo", {}, {}, Timeouts::within(5s));
  EXPECT_EQ(r.failure, Failure::tls) << r.detail;
}

}  // namespace
}  // namespace tavo::http
