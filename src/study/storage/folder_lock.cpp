/*
 * Holds an exclusive flock on the data folder's own directory for as long as a DataFolderLock
 * lives. try_lock opens the folder, tries a non-blocking lock and hands the descriptor to the
 * object, and lock_within repeats it. Moving passes the descriptor on, and the destructor closes
 * it, which drops the lock. holder finds the process holding a FLOCK on the folder's device and
 * inode in /proc/locks.
 */
#include "study/storage/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace tavo::storage {

std::optional<DataFolderLock> DataFolderLock::try_lock(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    throw fs::filesystem_error("cannot open the data folder", folder, std::error_code(errno, std::generic_category()));
  int rc = 0;
  // A signal arriving during flock only repeats the attempt.
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // errno is saved before close can overwrite it.
    const int err = errno;
    ::close(fd);
    // Only a lock held elsewhere gives nothing; flock locks taken through separate opens conflict
    // even within one process.
    if (err == EWOULDBLOCK) return std::nullopt;
    throw fs::filesystem_error("cannot lock the data folder", folder, std::error_code(err, std::generic_category()));
  }
  return DataFolderLock(fd, folder);
}

std::optional<DataFolderLock> DataFolderLock::lock_within(const fs::path& folder, std::chrono::milliseconds wait) {
  // The steady clock ignores changes to the wall time. With a wait of 250 ms the tries come near
  // 0, 100, 200 and 300 ms; a wait of 0 tries once.
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (auto lock = try_lock(folder)) return lock;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::optional<LockHolder> DataFolderLock::holder(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  // Lines such as "1: FLOCK  ADVISORY  WRITE 1234 08:02:131090 0 EOF"; waiters start with "->".
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream in(line);
    std::string number, kind, mode, access, device;
    pid_t pid = 0;
    // "->" marks waiters, and POSIX or other lock kinds are skipped too.
    if (!(in >> number >> kind) || kind == "->" || kind != "FLOCK") continue;
    if (!(in >> mode >> access >> pid >> device)) continue;
    unsigned major_no = 0, minor_no = 0;
    unsigned long long inode = 0;
    // The device field is hexadecimal major:minor, then a decimal inode: "08:02:131090" reads as
    // 8, 2 and 131090.
    if (std::sscanf(device.c_str(), "%x:%x:%llu", &major_no, &minor_no, &inode) != 3) continue;
    if (inode != st.st_ino || major_no != major(st.st_dev) || minor_no != minor(st.st_dev)) continue;
    LockHolder h;
    h.pid = pid;
    // A process that has ended leaves the program name empty.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::getline(comm, h.program);
    return h;
  }
  return std::nullopt;
}

DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept : fd_(other.fd_), folder_(std::move(other.folder_)) {
  // The moved-from object gets -1, so its destructor closes nothing.
  other.fd_ = -1;
}

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    folder_ = std::move(other.folder_);
    other.fd_ = -1;
  }
  return *this;
}

DataFolderLock::~DataFolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor drops the lock
}

std::string describe_holder(const std::optional<LockHolder>& holder) {
  // A pid of zero or less counts as unknown.
  if (!holder || holder->pid <= 0) return "another process";
  std::string text = "process " + std::to_string(holder->pid);
  if (!holder->program.empty()) text += " (" + holder->program + ")";
  return text;
}

}  // namespace tavo::storage
