/*
 * Gives each test a private scratch folder that mkdtemp creates and the destructor deletes with
 * all its contents, plus whole-file read and write helpers that throw when the file cannot be
 * opened; carried_game reads a record from the folder TAVO_GAMES_DIR names.
 */
#include "test_support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tavo::test {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "tavo-test-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated buffer
  // rather than the string's own const data.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner permissions are added back first so that contents whose permissions were taken away can
  // still be deleted; both steps report through ec, because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary);
  if (!out) throw std::runtime_error("cannot write " + p.string());
  out << content;
}

std::string carried_game(const std::string& name) {
  return read_file(std::filesystem::path(TAVO_GAMES_DIR) / name);
}

}  // namespace tavo::test
