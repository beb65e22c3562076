// One program per data folder, tried with two real processes: a child takes the folder's lock
// and waits; while it lives the folder is refused and the child is named; once it is killed the
// system drops its lock and the folder is free again.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "study/storage/folder_lock.h"
#include "test_support/cli_run.h"
#include "test_support/temp_dir.h"

namespace tavo::storage {
namespace {

// A child process that holds the lock of `folder` until it is killed.
class LockingChild {
 public:
  explicit LockingChild(const std::filesystem::path& folder) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      std::optional<DataFolderLock> lock = DataFolderLock::try_lock(folder);
      const char answer = lock ? 'y' : 'n';
      if (write(fds[1], &answer, 1) != 1) _exit(4);
      for (;;) pause();
    }
    close(fds[1]);
    char answer = 0;
    locked_ = read(fds[0], &answer, 1) == 1 && answer == 'y';
    close(fds[0]);
  }
  ~LockingChild() { kill_now(); }
  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

TEST(DataFolderLockTest, SecondProcessIsRefusedAndToldWhoHoldsTheFolder) {
  test::TempDir dir;
  {
    LockingChild child(dir.path());
    ASSERT_TRUE(child.locked());
    EXPECT_FALSE(DataFolderLock::try_lock(dir.path()).has_value());
    EXPECT_FALSE(DataFolderLock::lock_within(dir.path(), std::chrono::milliseconds(250)).has_value());
    const std::optional<LockHolder> holder = DataFolderLock::holder(dir.path());
    ASSERT_TRUE(holder.has_value());
    EXPECT_EQ(holder->pid, child.pid());
    EXPECT_EQ(holder->program, "core_tests");
    EXPECT_EQ(describe_holder(holder), "process " + std::to_string(child.pid()) + " (core_tests)");
    child.kill_now();
    // Killed, not closed: the system has dropped the lock all the same.
    EXPECT_TRUE(DataFolderLock::try_lock(dir.path()).has_value());
    EXPECT_FALSE(DataFolderLock::holder(dir.path()).has_value());
  }
  // A lock held here keeps others out until it is let go; another folder is not concerned.
  test::TempDir other;
  {
    std::optional<DataFolderLock> mine = DataFolderLock::try_lock(dir.path());
    ASSERT_TRUE(mine.has_value());
    LockingChild child(dir.path());
    EXPECT_FALSE(child.locked());
    LockingChild elsewhere(other.path());
    EXPECT_TRUE(elsewhere.locked());
  }
  LockingChild after(dir.path());
  EXPECT_TRUE(after.locked());
}

TEST(DataFolderLockTest, CliImportWaitsThenNamesTheProcessHoldingTheFolder) {
  test::TempDir dir;
  test::write_file(dir / "a.sgf", "(;GM[1]PB[Cho Chikun];B[qd];W[dc])");
  const std::string db = (dir / "games.db").string();
  {
    LockingChild child(dir.path());
    ASSERT_TRUE(child.locked());
    const test::CliRun r = test::run_cli({"import", "--wait", "0", "--db", db, (dir / "a.sgf").string()});
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_NE(r.err.find("is in use by process " + std::to_string(child.pid())), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(dir.path().string()), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(db)) << "nothing was written while the folder was held";
  }
  const test::CliRun r = test::run_cli({"import", "--wait", "0", "--db", db, (dir / "a.sgf").string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.last_line(), "imported 1, duplicates 0, errors 0");
}

}  // namespace
}  // namespace tavo::storage
