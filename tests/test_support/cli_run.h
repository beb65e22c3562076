#pragma once
// Runs the built command-line tool the way a shell user does, for the tests of its commands.
// Header only: TAVO_CLI_PATH is defined for the programs that test the tool.
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"

namespace tavo::test {

struct CliRun {
  int code = -1;  // exit status, -1 when the tool did not exit normally
  std::string out;
  std::string err;
  std::string last_line() const {
    std::string s = out;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    const auto nl = s.rfind('\n');
    return nl == std::string::npos ? s : s.substr(nl + 1);
  }
};

inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The tool with `args`, each passed as one word; `env` stands before the command as given
// ("NAME=value ..."). Standard input is empty.
inline CliRun run_cli(const std::vector<std::string>& args, const std::string& env = "") {
  TempDir scratch;
  const auto err_file = scratch / "stderr.txt";
  std::string cmd = env + " " + shell_quote(TAVO_CLI_PATH);
  for (const std::string& a : args) cmd += " " + shell_quote(a);
  cmd += " 2>" + shell_quote(err_file.string()) + " </dev/null";
  CliRun r;
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int raw = pclose(p);
  r.code = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.err = read_file(err_file);
  return r;
}

}  // namespace tavo::test
