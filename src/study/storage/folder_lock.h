#pragma once
// One program per data folder: an exclusive lock on the folder itself. The system drops it when
// the process ends, however it ends, so a crash never leaves the folder locked; it needs no
// file of its own, so it works on a full disk and in a read-only folder too.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tavo::storage {

// The process that holds a folder's lock, as far as the system tells it.
struct LockHolder {
  pid_t pid = 0;
  std::string program;  // its command name; empty when it cannot be read
};

class DataFolderLock {
 public:
  // Takes the lock at once, or nothing when another holder has it. Throws
  // std::filesystem::filesystem_error when the folder cannot be opened.
  static std::optional<DataFolderLock> try_lock(const std::filesystem::path& folder);
  // Tries again every 100 ms until `wait` has passed.
  static std::optional<DataFolderLock> lock_within(const std::filesystem::path& folder,
                                                   std::chrono::milliseconds wait);
  // Who holds the folder's lock now; nothing when nobody does or the holder cannot be told.
  static std::optional<LockHolder> holder(const std::filesystem::path& folder);

  DataFolderLock(DataFolderLock&& other) noexcept;
  DataFolderLock& operator=(DataFolderLock&& other) noexcept;
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;
  ~DataFolderLock();

  const std::filesystem::path& folder() const { return folder_; }

 private:
  DataFolderLock(int fd, std::filesystem::path folder) : fd_(fd), folder_(std::move(folder)) {}
  int fd_ = -1;
  std::filesystem::path folder_;
};

// "process 1234 (tavo-study-game)", or "another process" when the holder is unknown.
std::string describe_holder(const std::optional<LockHolder>& holder);

}  // namespace tavo::storage
