// A study killed with SIGKILL in a real process leaves a session that continues from its last
// completed move, with its clicks and time as stored.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>

#include "study/core/study_flow.h"
#include "study/core/study_flow_fixture.h"

namespace tavo::test {
namespace {

constexpr int kMoves = 4;
constexpr int kWrong = 2;

TEST_F(StudyFlowTest, KilledMidStudyContinuesFromTheLastCompletedMove) {
  add_game(1, 20);
  // The child opens its own connection; none may be shared across the fork.
  flow.reset();
  store.reset();
  db.reset();

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    try {
      open();
      if (!flow->start_study()) _exit(3);
      view.ticks(29);
      for (int i = 0; i < kMoves; ++i) {
        right();
        if (write(pipe_fds[1], "m", 1) != 1) _exit(4);
      }
      wrong(kWrong);
      view.ticks(40);  // time after the last completed move is not stored yet
      if (write(pipe_fds[1], "w", 1) != 1) _exit(4);
    } catch (const std::exception&) {
      _exit(5);
    }
    for (;;) pause();
  }

  close(pipe_fds[1]);
  char buf[kMoves + 1];
  std::size_t got = 0;
  while (got < sizeof buf) {
    const ssize_t n = read(pipe_fds[0], buf + got, sizeof buf - got);
    if (n <= 0) break;  // the child ended early: its exit status tells why
    got += static_cast<std::size_t>(n);
  }
  close(pipe_fds[0]);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
  ASSERT_EQ(WTERMSIG(status), SIGKILL);
  ASSERT_EQ(got, sizeof buf);

  open();
  const auto saved = db->get_latest_session_to_continue();
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->is_null("Completed_At"));
  EXPECT_EQ(saved->get_int("Current_Move_Index"), kMoves);
  EXPECT_EQ(saved->get_int("Moves_Guessed"), kMoves);
  EXPECT_DOUBLE_EQ(saved->get_real("Duration_Seconds"), 30.0);
  EXPECT_EQ(db->get_session_attempt_count(saved->get_int("Session_ID")), kMoves + kWrong);

  selected.reset();
  flow->continue_session();
  ASSERT_TRUE(flow->state.is_studying);
  EXPECT_EQ(flow->state.current_session_id, saved->get_int("Session_ID"));
  EXPECT_EQ(c().current_move_index, kMoves);
  EXPECT_EQ(flow->state.successful_moves, kMoves);
  EXPECT_EQ(flow->state.total_attempts_base, kMoves + kWrong);
  EXPECT_EQ(view.timer, "Time: 00:31");
  right();
  EXPECT_EQ(session_row().get_int("Current_Move_Index"), kMoves + 1);
}

}  // namespace
}  // namespace tavo::test
