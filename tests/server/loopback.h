#pragma once
// Test peers on 127.0.0.1: an HTTP(S) server on a free port in a background thread, a
// port that nothing listens on, and a self-signed certificate made in memory.
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace tavo::test {

class LoopbackServer {
 public:
  // Binds `server` (routes already set) to 127.0.0.1 on a free port and serves it.
  explicit LoopbackServer(std::unique_ptr<httplib::Server> server);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://..." for an TLS server.
  std::string url() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  bool tls_ = false;
  std::thread thread_;
};

// A plain TCP connection to 127.0.0.1, for requests the HTTP clients would never send.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False once the peer no longer takes bytes.
  bool send(const std::string& bytes);
  // What arrives until the peer closes or `wait_ms` passes without a byte.
  std::string receive(int wait_ms = 5000);
  // Whether the peer closed (or reset) the connection within `wait_ms`; bytes are dropped.
  bool closed_within(int wait_ms);
  // The status of an HTTP answer text; 0 when there is none.
  static int status_of(const std::string& answer);

 private:
  int fd_ = -1;
};

// A loopback port that was free a moment ago and has no listener.
int closed_port();

struct SelfSignedCert {
  std::string cert_pem;
  std::string key_pem;
};
enum class CertKey { ec, rsa };
// A certificate for the IP address 127.0.0.1, valid for a day. An RSA key also allows the old
// suites without forward secrecy (RSA key exchange), so that a test can offer them.
SelfSignedCert make_self_signed_cert(CertKey kind = CertKey::ec);

}  // namespace tavo::test
