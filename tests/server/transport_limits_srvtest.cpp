/*
 * Tests the server's transport limits: the body cap under length and chunked framing, header count
 * and size caps, conflicting or unknown framing, the request deadline, the per-address connection
 * cap, and how addresses are grouped for limits. The end-to-end cases send raw bytes through
 * RawConnection and check the status, a JSON error body and that the server closes the connection.
 * The request reader is also called directly, through read_request_from and through read_request
 * on a TrickleSource, to check its normalised form and that a large body leaves no large buffer
 * behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "server/guarded_server.h"
#include "server/peers.h"
#include "server/request_reader.h"
#include "support/http_client.h"

namespace tavo::server {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::RawConnection;

// The caller's extra text must supply the remaining headers and the blank line that ends the head.
std::string post_head(const std::string& path, const std::string& extra) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + extra;
}

// One chunk: size in hex, CRLF, data, CRLF; a 1 MiB string gets the size line "100000".
std::string chunk(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

// Each case must be refused from what arrives first: an announced size, a running total or the
// head, never the full body.
TEST(TransportLimitsTest, RequestsPastTheLimitsAreRefusedWithoutReadingThemWhole) {
  test::RunningServer server;
  const int port = std::stoi(server.url().substr(server.url().rfind(':') + 1));
  std::string many_headers;
  // 3000 header lines, enough to pass the byte cap as well as the count cap.
  for (int i = 0; i < 3000; ++i) many_headers += "X-Filler-" + std::to_string(i) + ": 1\r\n";
  // Far under the byte cap, so only the count of lines can refuse it.
  std::string tiny_headers;
  for (int i = 0; i < 100; ++i) tiny_headers += "H" + std::to_string(i) + ":1\r\n";
  // Five 1 MiB chunks, 5 MiB in all; the case name says only their running total crosses the cap.
  const std::string mib(1024 * 1024, ' ');
  std::string five_chunks;
  for (int i = 0; i < 5; ++i) five_chunks += chunk(mib);
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  for (const Case& c : {
           // Only the size line "500000" (hex, 5,242,880 bytes) is sent, with no data, so a 413
           // shows the announced size alone is refused; the 100-continue case likewise sends no
           // body.
           Case{"chunk announcing more than the cap", post_head("/api/games/1/report", "Transfer-Encoding: chunked\r\n\r\n") + "500000\r\n", 413},
           Case{"chunks adding up past the cap", post_head("/api/games/1/report", "Transfer-Encoding: chunked\r\n\r\n") + five_chunks, 413},
           Case{"announced length past the cap", post_head("/api/auth/register", "Content-Length: 6000000\r\nExpect: 100-continue\r\n\r\n"), 413},
           Case{"thousands of headers", "GET /api/games HTTP/1.1\r\n" + many_headers + "\r\n", 431},
           Case{"a hundred tiny headers", "GET /api/games HTTP/1.1\r\n" + tiny_headers + "\r\n", 431},
           Case{"one huge header", "GET /api/games HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431},
           Case{"length and chunked together", post_head("/api/auth/login", "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"), 400},
           Case{"unknown transfer coding", post_head("/api/auth/login", "Transfer-Encoding: gzip\r\n\r\n"), 501},
           Case{"malformed chunk size", post_head("/api/auth/login", "Transfer-Encoding: chunked\r\n\r\nzz\r\n"), 400},
       }) {
    // Each case uses a fresh connection, because the server must close it after the error.
    RawConnection conn(port);
    conn.send(c.request);
    const std::string answer = conn.receive();
    EXPECT_EQ(RawConnection::status_of(answer), c.status) << c.name << ": " << answer.substr(0, 200);
    EXPECT_NE(answer.find("{\"error\": "), std::string::npos) << c.name;
    EXPECT_TRUE(conn.closed_within(2000)) << c.name;
  }
  // No case reached the report handler, so nothing was stored.
  EXPECT_EQ(server.store().report_count(), 0);
}

// The body is split after 10 bytes into two chunks and ended with the zero-size chunk; the account
// must be created as with a plain body.
TEST(TransportLimitsTest, ChunkedBodiesWithinTheCapAreServedAsAnyOther) {
  test::RunningServer server;
  const int port = std::stoi(server.url().substr(server.url().rfind(':') + 1));
  RawConnection conn(port);
  const std::string body = R"({"username": "chunky", "password": "secret-pw"})";
  conn.send(post_head("/api/auth/register", "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n") +
            chunk(body.substr(0, 10)) + chunk(body.substr(10)) + "0\r\n\r\n");
  const std::string answer = conn.receive();
  EXPECT_EQ(RawConnection::status_of(answer), 201) << answer;
  EXPECT_TRUE(server.store().find_account("chunky").has_value());
}

TEST(TransportLimitsTest, SlowClientsAreCutAtTheDeadlineAndDoNotHoldOthersUp) {
  // The deadline is shortened to 1.5 s so the slow senders are cut quickly.
  test::RunningServer server(false, [](ServerOptions& o) { o.limits.request_deadline = 1500ms; });
  const int port = std::stoi(server.url().substr(server.url().rfind(':') + 1));
  constexpr int kSlow = 12;
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < kSlow; ++i) slow.push_back(std::make_unique<RawConnection>(port));
  std::atomic<int> cut{0};
  std::vector<std::thread> trickles;
  for (auto& conn : slow) {
    trickles.emplace_back([&conn, &cut] {
      const std::string request = "GET /api/games HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
      // One byte every 100 ms; the deadline ends it long before the 40th.
      for (int i = 0; i < 40; ++i) {
        // Sends one byte of the request at a time and keeps repeating its last byte once the text
        // runs out, so the head never ends; a failed send ends the loop without counting a cut.
        if (!conn->send(std::string(1, request[std::min<std::size_t>(i, request.size() - 1)]))) break;
        // Waiting up to 100 ms for a close also paces the bytes; 40 bytes take at least 4 s, well
        // past the 1.5 s deadline.
        if (conn->closed_within(100)) {
          ++cut;
          return;
        }
      }
    });
  }
  // Gives the twelve trickles time to start, so the three normal requests, each with 1 s to
  // finish, compete with them.
  std::this_thread::sleep_for(200ms);
  http::HttpClient client;
  for (int i = 0; i < 3; ++i) {
    const http::Response r = client.get(server.url() + "/api/games/collections", {}, {}, http::Timeouts::within(1000ms));
    EXPECT_EQ(r.status, 200) << r.kind();
  }
  for (auto& t : trickles) t.join();
  // Every slow connection must have been closed by the server.
  EXPECT_EQ(cut, kSlow);
}

TEST(TransportLimitsTest, ConnectionsPerAddressAreCapped) {
  test::RunningServer server(false, [](ServerOptions& o) { o.limits.connections_per_address = 3; });
  const int port = std::stoi(server.url().substr(server.url().rfind(':') + 1));
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<RawConnection>(port));
  std::this_thread::sleep_for(100ms);  // the three are taken up by workers
  // A fourth connection from the same address over the cap of 3 must be closed; once the held ones
  // go, a normal request must succeed again.
  RawConnection extra(port);
  EXPECT_TRUE(extra.closed_within(2000));
  held.clear();
  std::this_thread::sleep_for(100ms);
  http::HttpClient client;
  EXPECT_EQ(client.get(server.url() + "/api/games/collections").status, 200);
}

TEST(TransportLimitsTest, AddressesAreGroupedForLimits) {
  struct Case {
    std::string ip, group;
  };
  // IPv4 stays as it is, IPv4-mapped IPv6 becomes plain IPv4, IPv6 is grouped by its /64 prefix,
  // and text that is not an address is its own group.
  for (const Case& c : {Case{"203.0.113.7", "203.0.113.7"}, Case{"::ffff:203.0.113.7", "203.0.113.7"},
                        Case{"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
                        Case{"2001:db8:1:2::1", "2001:db8:1:2::/64"}, Case{"2001:db8:1:3::1", "2001:db8:1:3::/64"},
                        Case{"not an address", "not an address"}}) {
    EXPECT_EQ(address_group(c.ip), c.group) << c.ip;
  }
}

TEST(TransportLimitsTest, TheReaderGivesOnePlainFormForEveryFraming) {
  const RequestLimits limits;
  // A length-framed body and a chunked one, with a chunk extension and a trailer, must give the
  // same normal form: lowercased content-length, decoded body, no Transfer-Encoding and no
  // trailer.
  ReadRequest plain = read_request_from("POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", limits);
  ReadRequest chunked =
      read_request_from("POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1;ext=1\r\n{\r\n1\r\n}\r\n0\r\nT: 1\r\n\r\n", limits);
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(chunked.status, 0);
  EXPECT_EQ(plain.normalized, "POST /x HTTP/1.1\r\ncontent-length: 2\r\n\r\n{}");
  EXPECT_EQ(chunked.normalized, plain.normalized);
  // Status -1 for no bytes at all, 400 for a head cut off mid-line, and HTTP/1.0 without a
  // keep-alive header gives keep_alive false.
  EXPECT_EQ(read_request_from("", limits).status, -1);
  EXPECT_EQ(read_request_from("GET / HTTP/1.1\r\nHost", limits).status, 400);
  EXPECT_EQ(read_request_from("GET / HTTP/1.0\r\n\r\n", limits).keep_alive, false);
}

// Hands out the bytes a few at a time, as a network does.
class TrickleSource : public ByteSource {
 public:
  explicit TrickleSource(std::string bytes) : bytes_(std::move(bytes)) {}
  // Returns 0 once every byte has been handed out.
  ssize_t read(char* data, std::size_t size) override {
    // A request for 65,536 bytes gets 7000, so the reader must cope with many short reads.
    const std::size_t n = std::min({size, std::size_t{7000}, bytes_.size() - at_});
    std::copy_n(bytes_.data() + at_, n, data);
    at_ += n;
    return static_cast<ssize_t>(n);
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

TEST(TransportLimitsTest, LargeBodiesLeaveNoBufferOfTheirSizeOnTheConnection) {
  const RequestLimits limits;
  // 3 << 20 is 3,145,728 bytes, sent once with Content-Length and once as a 1 MiB and a 2 MiB
  // chunk.
  const std::string body(3 << 20, 'b');
  const std::string next = "GET /next HTTP/1.1\r\n\r\n";
  for (const std::string& framed : {"Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                                    "Transfer-Encoding: chunked\r\n\r\n" + chunk(body.substr(0, 1 << 20)) +
                                        chunk(body.substr(1 << 20)) + "0\r\n\r\n"}) {
    TrickleSource source("POST /x HTTP/1.1\r\n" + framed + next);
    std::string pending;
    // pending carries bytes read past the first request over to the next call on the same source.
    const ReadRequest first = read_request(source, limits, pending);
    ASSERT_EQ(first.status, 0);
    EXPECT_TRUE(first.normalized.ends_with("\r\n\r\n" + body));
    // Keeping the capacity under 64 KiB shows the body was not held in the connection's leftover
    // buffer.
    EXPECT_LT(pending.capacity(), std::size_t{64 * 1024});
    const ReadRequest second = read_request(source, limits, pending);
    ASSERT_EQ(second.status, 0);
    EXPECT_TRUE(second.normalized.starts_with("GET /next HTTP/1.1\r\n"));
  }
}

}  // namespace
}  // namespace tavo::server
