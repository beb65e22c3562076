/*
 * Provides loopback test peers. An httplib server is bound to a kernel-chosen port and served on
 * its own thread, and a raw TCP socket does sends, reads and close checks that are each bounded by
 * poll timeouts. There is also a port number with no listener, and an in-memory self-signed
 * certificate with its PEM key. LoopbackServer owns the server and its thread and stops them
 * before joining, and RawConnection owns one file descriptor. OpenSSL objects are held by
 * unique_ptr with Deleter, so they are freed on every throw.
 */
#include "server/loopback.h"

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tavo::test {

LoopbackServer::LoopbackServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {
  // The scheme url() reports depends only on whether the server is an httplib::SSLServer.
  tls_ = dynamic_cast<httplib::SSLServer*>(server_.get()) != nullptr;
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  // Binding happens before the thread starts, so port_ is known at once; the loop below waits
  // until the server runs, so a request made right after construction does not race the listener.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  // stop() makes listen_after_bind return, which lets the join finish.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

RawConnection::RawConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("cannot connect to the loopback port");
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    pollfd p{fd_, POLLOUT, 0};
    // Each remaining chunk waits at most 5 s to become writable; a timeout, error or hang-up means
    // the peer stopped taking bytes.
    if (::poll(&p, 1, 5000) <= 0 || (p.revents & (POLLERR | POLLHUP)) != 0) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE, and
    // MSG_DONTWAIT makes a full buffer give EAGAIN, which loops back to poll.
    const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN) return false;
    // Partial sends advance at: 10000 bytes taken as 6000 then 4000 end the loop at 10000.
    if (n > 0) at += static_cast<std::size_t>(n);
  }
  return true;
}

std::string RawConnection::receive(int wait_ms) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    // The wait restarts for every chunk, so a peer that keeps trickling bytes is read until it
    // closes; only a quiet gap of wait_ms ends the read early.
    if (::poll(&p, 1, wait_ms) <= 0) return out;
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

bool RawConnection::closed_within(int wait_ms) {
  char buf[4096];
  // The deadline is fixed once, so the total wait stays within wait_ms however many chunks arrive.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    // recv returning 0 (close) or below 0 (reset) counts as closed; any data received is dropped
    // and waiting goes on.
    if (::recv(fd_, buf, sizeof buf, 0) <= 0) return true;
  }
}

int RawConnection::status_of(const std::string& answer) {
  // For "HTTP/1.1 404 Not Found" the three characters at offset 9 are "404"; shorter texts or
  // another prefix give 0, as atoi does for non-digits.
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.substr(9, 3).c_str());
}

int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back; the socket never
  // listens and is closed, so connecting to that number is refused.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot find a free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // The pointer refers to the BIO's own buffer, so the text is copied before the BIO is freed.
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace

SelfSignedCert make_self_signed_cert(CertKey kind) {
  std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>> key(kind == CertKey::rsa ? EVP_RSA_gen(2048)
                                                                                        : EVP_EC_gen("P-256"));
  std::unique_ptr<X509, Deleter<X509, X509_free>> cert(X509_new());
  if (!key || !cert) throw std::runtime_error("cannot make a key");
  // Version value 2 means X.509 v3, which the extensions below need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Validity starts 60 s in the past so small clock differences don't make it not yet valid, and
  // ends 24 h after creation.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("cannot make a certificate extension");
    X509_add_ext(cert.get(), ext, -1);
    // X509_add_ext keeps its own copy, so each extension made here is freed at once.
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("cannot sign");

  std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> cert_bio(BIO_new(BIO_s_mem()));
  std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> key_bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(cert_bio.get(), cert.get());
  PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return {bio_text(cert_bio.get()), bio_text(key_bio.get())};
}

}  // namespace tavo::test
