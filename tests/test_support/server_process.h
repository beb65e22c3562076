#pragma once
// One tavo-study-server process serving a database on a free loopback port, for tests that need
// the real program; stopped as Ctrl+C would stop it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <stdexcept>
#include <string>

namespace tavo::test {

class ServerProcess {
 public:
  explicit ServerProcess(const std::string& db) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execl(TAVO_SERVER_PATH, TAVO_SERVER_PATH, "serve", "--db", db.c_str(), "--listen", "127.0.0.1:0",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // The first line names the address: "Serving http://127.0.0.1:PORT/ (Ctrl+C stops)".
    FILE* from = ::fdopen(out[0], "r");
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, from) != nullptr;
    std::fclose(from);
    std::smatch m;
    const std::string text = read ? line : "";
    if (!std::regex_search(text, m, std::regex(R"(http://127\.0\.0\.1:[0-9]+)")))
      throw std::runtime_error("the server did not start: " + text);
    url_ = m.str();
  }
  ~ServerProcess() { stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  const std::string& url() const { return url_; }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

}  // namespace tavo::test
