/*
 * Tests that the server's TLS front refuses TLS 1.0 and 1.1 and TLS 1.2 suites without forward
 * secrecy, while it accepts ECDHE on TLS 1.2 and TLS 1.3, and that it warns about a key file
 * others can read. The handshake helper builds a client limited to one offer and reports whether
 * SSL_connect completes. For each refused offer, a PermissivePeer accepts that same offer once on
 * its own thread, so the refusal cannot come from the client. The warning test adds an ostream
 * sink to the "study_server" logger and constructs a StudyServer once for each file mode.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include <openssl/ssl.h>
#include <spdlog/sinks/ostream_sink.h>

#include "server/peers.h"
#include "support/log.h"
#include "test_support/temp_dir.h"

namespace tavo::server {
namespace {

// Deleter that hands the pointer to the OpenSSL free function given as a template argument, so
// Context and Session release their objects on every return or throw.
template <class T, void (*Free)(T*)>
struct Freed {
  void operator()(T* p) const { Free(p); }
};
using Context = std::unique_ptr<SSL_CTX, Freed<SSL_CTX, SSL_CTX_free>>;
using Session = std::unique_ptr<SSL, Freed<SSL, SSL_free>>;

// The socket is opened when the object is made and closed when it leaves scope, so an early return
// in handshake or a throw in PermissivePeer's constructor still releases it.
struct Socket {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ~Socket() { ::close(fd); }
};

// Port 0 asks the kernel for any free port, which PermissivePeer reads back with getsockname.
sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// With these timeouts a peer that stalls makes the blocking read or write fail after 5 s, so the
// handshake returns instead of hanging the test.
void give_up_after_5s(int fd) {
  timeval t{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

// One client offer: a label for failure messages, the highest protocol version enabled, and an
// OpenSSL cipher list string.
struct Offer {
  const char* name;
  int max_version;
  const char* ciphers;  // for TLS 1.2 and older; security level 0 lets the client offer anything
};

// Whether a client offering only `offer` completes a handshake with 127.0.0.1:port.
bool handshake(int port, const Offer& offer) {
  // Security level 0 and a TLS 1.0 minimum stop OpenSSL's defaults from dropping the old protocols
  // and weak suites, so only the server can refuse them.
  Context ctx(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_security_level(ctx.get(), 0);
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx.get(), offer.max_version);
  // A cipher string that OpenSSL does not know is a broken case, not a refusal, so it throws
  // instead of returning false.
  if (SSL_CTX_set_cipher_list(ctx.get(), offer.ciphers) != 1) throw std::runtime_error("unknown suites");
  Socket s;
  give_up_after_5s(s.fd);
  const sockaddr_in addr = loopback(port);
  if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
  Session ssl(SSL_new(ctx.get()));
  SSL_set_fd(ssl.get(), s.fd);
  // SSL_connect returns 1 only after a full handshake; on success a close_notify is sent before
  // the socket closes.
  const bool ok = SSL_connect(ssl.get()) == 1;
  if (ok) SSL_shutdown(ssl.get());
  return ok;
}

// A server that accepts any protocol and suite once, to show that the refused offers are
// really made by the client.
class PermissivePeer {
 public:
  // Server-side counterpart of the client's relaxed settings, with every suite allowed, so any
  // offer the client makes can succeed.
  PermissivePeer(const std::filesystem::path& cert, const std::filesystem::path& key) : ctx_(SSL_CTX_new(TLS_server_method())) {
    SSL_CTX_set_security_level(ctx_.get(), 0);
    SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_VERSION);
    SSL_CTX_set_cipher_list(ctx_.get(), "ALL");
    SSL_CTX_use_certificate_chain_file(ctx_.get(), cert.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_.get(), key.c_str(), SSL_FILETYPE_PEM);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    // Binding to port 0 and then calling getsockname yields the port the kernel actually chose.
    if (::bind(listener_.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_.fd, 4) != 0 ||
        ::getsockname(listener_.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    // Serves a single connection: it accepts, runs the handshake with the permissive context,
    // shuts down on success and closes.
    thread_ = std::thread([this] {
      const int fd = ::accept(listener_.fd, nullptr, nullptr);
      if (fd < 0) return;
      give_up_after_5s(fd);
      Session ssl(SSL_new(ctx_.get()));
      SSL_set_fd(ssl.get(), fd);
      if (SSL_accept(ssl.get()) == 1) SSL_shutdown(ssl.get());
      ::close(fd);
    });
  }
  // The join returns only after the thread's one connection, so each peer must be handed exactly
  // one handshake before it goes out of scope.
  ~PermissivePeer() { thread_.join(); }
  int port() const { return port_; }

 private:
  // thread_ is joined in the destructor body, before any member is destroyed, so ctx_ and
  // listener_ stay valid while the thread uses them.
  Context ctx_;
  Socket listener_;
  int port_ = 0;
  std::thread thread_;
};

int port_of(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

TEST(TlsFrontTest, OldProtocolsAndSuitesWithoutForwardSecrecyAreRefused) {
  // An RSA certificate, so that suites with RSA key exchange are possible at all.
  test::TempDir dir;
  const auto cert = test::make_self_signed_cert(test::CertKey::rsa);
  test::write_file(dir / "cert.pem", cert.cert_pem);
  test::write_file(dir / "key.pem", cert.key_pem);
  ::chmod((dir / "key.pem").c_str(), 0600);
  // The server under test gets the RSA certificate and key written above.
  test::RunningServer server(true, [&](ServerOptions& o) {
    o.tls_cert = dir / "cert.pem";
    o.tls_key = dir / "key.pem";
  });
  const int port = port_of(server.url());
  struct Case {
    Offer offer;
    bool accepted;
  };
  // The first three offers must be refused; the last two must be accepted.
  for (const Case& c : {
           Case{{"TLS 1.1", TLS1_1_VERSION, "ALL"}, false},
           Case{{"TLS 1.0", TLS1_VERSION, "ALL"}, false},
           Case{{"TLS 1.2 with RSA key exchange", TLS1_2_VERSION, "AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA"}, false},
           Case{{"TLS 1.2 with ECDHE", TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256"}, true},
           Case{{"TLS 1.3", TLS1_3_VERSION, "DEFAULT"}, true},
       }) {
    EXPECT_EQ(handshake(port, c.offer), c.accepted) << c.offer.name;
    if (!c.accepted) {
      // A new peer for each refused case, because each peer serves only one connection.
      PermissivePeer peer(dir / "cert.pem", dir / "key.pem");
      EXPECT_TRUE(handshake(peer.port(), c.offer)) << c.offer.name << " is not really offered";
    }
  }
}

// Modes 0600 and 0400 must pass silently; 0640 (group read) and 0604 (others read) must warn.
TEST(TlsFrontTest, AKeyFileOthersCanReadIsWarnedAbout) {
  test::TempDir dir;
  const auto cert = test::make_self_signed_cert();
  test::write_file(dir / "cert.pem", cert.cert_pem);
  test::write_file(dir / "key.pem", cert.key_pem);
  std::ostringstream out;
  // The sink is removed at the end, before out goes out of scope, so the shared logger never
  // writes into a destroyed stream.
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  auto logger = log::get("study_server");
  logger->sinks().push_back(sink);
  struct Case {
    mode_t mode;
    bool warned;
  };
  for (const Case& c : {Case{0600, false}, Case{0400, false}, Case{0640, true}, Case{0604, true}}) {
    // Clears the text of the previous case, so each check sees only the logs of its own
    // constructor.
    out.str("");
    ::chmod((dir / "key.pem").c_str(), c.mode);
    ServerOptions options;
    options.db_path = dir / "server.db";
    options.tls_cert = dir / "cert.pem";
    options.tls_key = dir / "key.pem";
    // The warning is expected from construction alone; the server is never started.
    StudyServer server(options);
    // std::oct prints the mode as, for example, 640 instead of 416.
    EXPECT_EQ(out.str().find("readable by other users") != std::string::npos, c.warned) << std::oct << c.mode;
  }
  logger->sinks().pop_back();
}

}  // namespace
}  // namespace tavo::server
