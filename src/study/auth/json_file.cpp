/*
 * Reads and writes one JSON object per file. Reading falls back to an empty object on any problem.
 * Writing goes through a uniquely named temporary file in the same folder, which is fully written,
 * synced and then renamed over the target. A failure at any write step removes the temporary file
 * and reports the errno text through the log and the optional error string.
 */
#include "study/auth/json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/log.h"

namespace tavo::auth {

nlohmann::ordered_json load_json_object(const std::filesystem::path& file, const std::string& log_name) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return nlohmann::ordered_json::object();
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  if (!in) {
    log::get(log_name)->warn("Cannot read {}", file.string());
    return nlohmann::ordered_json::object();
  }
  auto data = nlohmann::ordered_json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (data.is_discarded() || !data.is_object()) {
    log::get(log_name)->warn("{} is not a JSON object; starting empty", file.string());
    return nlohmann::ordered_json::object();
  }
  return data;
}

bool save_json_object(const std::filesystem::path& file, const nlohmann::ordered_json& data, unsigned mode,
                      const std::string& log_name, std::string* error) {
  static std::atomic<unsigned> counter{0};
  const auto fail = [&](int code) {
    const std::string text = "Cannot write " + file.string() + ": " + std::strerror(code);
    log::get(log_name)->warn("{}", text);
    if (error) *error = text;
    return false;
  };
  const std::string text = data.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::string temp_name = file.filename().string();
  temp_name.insert(temp_name.begin(), '.');
  // For data.json in process 4242, the first save uses .data.json.tmp-4242-0. The atomic counter
  // keeps two saves of one process apart, and O_EXCL refuses a name that already exists.
  temp_name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  const std::filesystem::path temp = file.parent_path() / temp_name;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(errno);
  std::size_t written = 0;
  int code = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes would loop forever, so it is reported as ENOSPC.
      code = n < 0 ? errno : ENOSPC;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (code == 0 && ::fsync(fd) != 0) code = errno;
  // A failed close may be the first report of a write that did not reach the disk.
  if (::close(fd) != 0 && code == 0) code = errno;
  // The rename happens only after a clean fsync and close, within one folder, so readers see
  // either the old file or the whole new one.
  if (code == 0 && ::rename(temp.c_str(), file.c_str()) != 0) code = errno;
  if (code != 0) {
    ::unlink(temp.c_str());
    return fail(code);
  }
  return true;
}

}  // namespace tavo::auth
