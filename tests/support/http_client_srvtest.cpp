#include "support/http_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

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
    cv.wait_for(lock, 10s, [this] { return open; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

void add_routes(httplib::Server& s, Gate& gate) {
  s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
    nlohmann::json j = {{"method", req.method},
                        {"target", req.target},
                        {"token", req.get_header_value("Authorization")}};
    res.set_content(j.dump(), "application/json");
  });
  s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    nlohmann::json j = {{"method", req.method},
                        {"type", req.get_header_value("Content-Type")},
                        {"body", req.body}};
    res.status = 201;
    res.set_content(j.dump(), "application/json");
  });
  s.Get("/text", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("<html>oops</html>", "text/html");
  });
  s.Get("/slow", [&gate](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("{}", "application/json");
  });
}

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() {
    auto s = std::make_unique<httplib::Server>();
    add_routes(*s, gate_);
    server_ = std::make_unique<LoopbackServer>(std::move(s));
  }
  ~HttpClientTest() override { gate_.release(); }

  Gate gate_;
  std::unique_ptr<LoopbackServer> server_;
  HttpClient client_;  // closes its connection before the server stops
};

TEST_F(HttpClientTest, GetSendsTheQueryInOrderEncodedAndTheHeaders) {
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
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::closed_port());
  const std::string plain_as_tls = "https://127.0.0.1:" + std::to_string(server_->port());
  for (const Case& c : {Case{closed + "/echo", Failure::refused, "connection refused"},
                        Case{server_->url() + "/slow", Failure::timeout, "timed out"},
                        Case{plain_as_tls + "/echo", Failure::tls, "TLS failure"}}) {
    Response r = client_.get(c.url, {}, {}, Timeouts::within(1s));
    EXPECT_FALSE(r.answered()) << c.url;
    EXPECT_EQ(r.failure, c.expected) << c.url << ": " << r.detail;
    EXPECT_EQ(r.kind(), c.kind);
    EXPECT_EQ(r.status, 0);
  }
}

class HttpClientTlsTest : public ::testing::Test {
 protected:
  HttpClientTlsTest() {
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
  Response refused = system_only.get(server_->url() + "/echo", {}, {}, Timeouts::within(5s));
  EXPECT_EQ(refused.failure, Failure::tls) << refused.detail;

  HttpClient with_ca(dir_ / "ca.pem");
  Response r = with_ca.get(server_->url() + "/echo", {}, {}, Timeouts::within(5s));
  ASSERT_TRUE(r.answered()) << r.detail;
  EXPECT_EQ(r.status, 200);
}

TEST_F(HttpClientTlsTest, AnUnreadableExtraCaFileLeavesTheCertificateUntrusted) {
  HttpClient with_missing_ca(dir_ / "missing.pem");
  Response r = with_missing_ca.get(server_->url() + "/echo", {}, {}, Timeouts::within(5s));
  EXPECT_EQ(r.failure, Failure::tls) << r.detail;
}

}  // namespace
}  // namespace tavo::http
