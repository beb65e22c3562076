/*
 * Finds the user's data folder and the program's resource folder, and on a first start fills a
 * missing database file from a copy found elsewhere. games_db_path and study_db_path each name a
 * target under user_dir (which creates the folder), gather candidate files and hand them to
 * seed_file. seed_file acts only while the target is absent, and copies the first candidate that
 * is not the target itself and lists the required table. Folder creation and copy failures leave
 * as std::filesystem exceptions.
 */
#include "study/storage/data_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include <SQLiteCpp/SQLiteCpp.h>

#include "support/log.h"

#ifndef TAVO_RESOURCE_SUBDIR
// A path under the install prefix; a build may define its own before this point.
#define TAVO_RESOURCE_SUBDIR "share/tavo-study-games"
#endif

namespace fs = std::filesystem;

namespace tavo::storage {
namespace {

auto logger() { return log::get("data_folder"); }

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  bool eq = fs::equivalent(a, b, ec);
  return !ec && eq;
}

}  // namespace

fs::path home_dir() {
  // An empty HOME counts as unset, so the password entry is tried next and the working folder
  // comes last.
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return fs::current_path();
}

fs::path user_dir() {
  fs::path dir;
  if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata)
    dir = fs::path(appdata) / "Tavo Study";
  else
    dir = home_dir() / ".tavo_study";
  fs::create_directories(dir);
  return dir;
}

fs::path executable_path() {
  std::error_code ec;
  // Any error, for example on a system without /proc, gives an empty path, and carried_copies then
  // skips the places beside the executable.
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

fs::path resource_dir_for(const fs::path& executable) {
  fs::path exe_dir = executable.parent_path();
  fs::path installed = exe_dir.parent_path() / TAVO_RESOURCE_SUBDIR;
  std::error_code ec;
  // For /usr/bin/tavo, exe_dir is /usr/bin and installed is /usr/share/tavo-study-games. That
  // folder is taken only when exe_dir is named "bin" and it exists; a build folder gives itself
  // back.
  if (exe_dir.filename() == "bin" && fs::is_directory(installed, ec)) return installed;
  return exe_dir;
}

fs::path resource_dir() { return resource_dir_for(executable_path()); }

std::vector<fs::path> carried_copies(const std::string& name, const fs::path& executable,
                                     const fs::path& home) {
  std::vector<fs::path> out;
  auto add = [&](const fs::path& p) {
    if (!is_regular(p)) return;
    // Paths are compared as text: when resource_dir_for falls back to the executable's folder, the
    // second candidate equals the first and is dropped.
    for (const fs::path& seen : out)
      if (seen == p) return;
    out.push_back(p);
  };
  if (!executable.empty()) {
    add(resource_dir_for(executable) / ".tavo" / name);
    add(executable.parent_path() / ".tavo" / name);
  }
  add(home / ".tavo" / name);
  return out;
}

fs::path earlier_study_file(const fs::path& executable) {
  return resource_dir_for(executable) / "tavo_games_db" / "data" / "go_games.db";
}

bool has_table(const fs::path& path, const std::string& table) {
  if (!is_regular(path)) return false;
  try {
    SQLite::Database db(path.string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    q.bind(1, table);
    return q.executeStep();
  } catch (const std::exception&) {
    return false;
  }
}

fs::path seed_file(const fs::path& target, const std::vector<fs::path>& candidates,
                   const std::string& required_table) {
  std::error_code ec;
  // An existing target is never replaced, even an empty or damaged one; if the check itself fails,
  // it counts as missing.
  if (fs::exists(target, ec)) return {};
  for (const fs::path& source : candidates) {
    // same_file keeps a candidate that reaches the target through a link from being copied onto
    // itself.
    if (same_file(source, target) || !has_table(source, required_table)) continue;
    // Copy under a temporary name first so an interrupted copy never looks like a seeded file.
    fs::path partial = target;
    partial += ".seeding";
    // overwrite_existing clears a ".seeding" file left by an interrupted earlier copy.
    fs::copy_file(source, partial, fs::copy_options::overwrite_existing);
    fs::last_write_time(partial, fs::last_write_time(source));
    // The target appears only once the copy is whole, under a name beside it in the same folder.
    fs::rename(partial, target);
    logger()->info("Seeded {} from {}", target.string(), source.string());
    return source;
  }
  return {};
}

fs::path games_db_path() {
  fs::path target = user_dir() / "games.db";
  // The source used is not needed; the target path is returned even when nothing was seeded.
  seed_file(target, carried_copies("games.db", executable_path(), home_dir()), "Games");
  return target;
}

fs::path study_db_path() {
  fs::path target = user_dir() / "study.db";
  fs::path earlier = earlier_study_file(executable_path());
  std::vector<fs::path> candidates;
  if (is_regular(earlier)) candidates.push_back(earlier);
  seed_file(target, candidates, "Study_Sessions");
  return target;
}

}  // namespace tavo::storage
