// SPDX-License-Identifier: LGPL-2.1-or-later
#include "child_process.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace lumafex_common {
namespace {

// Generous, only so that a fault ends in a failure rather than a hang.
constexpr int kPatience = 30;

std::vector<std::string> shell(const std::string &script) {
  return {"/bin/sh", "-c", script};
}

// True once nothing is left of `pid`, not even a zombie to reap.
bool reaped(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

TEST(ChildProcess, AnswersCommandsLineByLineAndQuitsCleanly) {
  ChildProcess child(shell("echo ready; while read line; do "
                           "[ \"$line\" = quit ] && exit 0; "
                           "echo \"got $line\"; done"));
  pid_t pid = child.pid();
  EXPECT_EQ(child.read_line(kPatience), "ready");
  EXPECT_EQ(child.command("one", kPatience), "got one");
  EXPECT_EQ(child.command("two words", kPatience), "got two words");
  EXPECT_TRUE(child.stop());
  EXPECT_FALSE(child.running());
  EXPECT_TRUE(reaped(pid));
  EXPECT_EQ(child.command("late", kPatience), "");
}

struct StubbornCase {
  const char *name;
  const char *script;
};

class StubbornChild : public testing::TestWithParam<StubbornCase> {};

// A child that takes no notice of "quit" (or of SIGTERM either) is still
// ended and reaped; stop() does not call that a clean end.
TEST_P(StubbornChild, IsEndedAndReaped) {
  ChildOptions options;
  options.quit_seconds = 0;
  options.terminate_seconds = 0;
  ChildProcess child(shell(GetParam().script), options);
  pid_t pid = child.pid();
  ASSERT_EQ(child.read_line(kPatience), "ready");
  EXPECT_FALSE(child.stop());
  EXPECT_TRUE(reaped(pid));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StubbornChild,
    testing::Values(StubbornCase{"IgnoresQuit", "echo ready; exec sleep 1000"},
                    StubbornCase{"IgnoresQuitAndTerm",
                                 "trap '' TERM; echo ready; exec sleep 1000"}),
    [](const testing::TestParamInfo<StubbornCase> &info) {
      return std::string(info.param.name);
    });

TEST(ChildProcess, AChildThatHasGoneFailsWritesWithoutSignallingTheParent) {
  ChildProcess child(shell("exit 3"));
  EXPECT_EQ(child.wait(kPatience), 3);
  EXPECT_EQ(child.pid(), -1);
  // This process keeps the default SIGPIPE handling: a raised SIGPIPE
  // would end the test here.
  EXPECT_FALSE(child.send("anyone there?"));
  EXPECT_EQ(child.read_line(kPatience), "");
  EXPECT_FALSE(child.stop());
}

// The parent ignores SIGINT and blocks SIGTERM; either would carry over
// to the child and make it deaf to being stopped.
TEST(ChildProcess, TheChildStartsWithDefaultSignalsWhateverTheParentDoes) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous_action = {};
  sigaction(SIGINT, &ignore, &previous_action);
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  sigset_t previous_mask;
  pthread_sigmask(SIG_BLOCK, &terminate, &previous_mask);

  for (int number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(number));
    ChildOptions options;
    options.quit_seconds = kPatience;
    ChildProcess child(shell("echo ready; exec sleep 1000"), options);
    ASSERT_EQ(child.read_line(kPatience), "ready");
    EXPECT_TRUE(child.send_signal(number));
    EXPECT_EQ(child.wait(kPatience), -1); // ended by the signal
    EXPECT_FALSE(child.running());
  }

  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  sigaction(SIGINT, &previous_action, nullptr);
}

// The scheduler state of every thread of `pid` ('T' when stopped).
std::string thread_states(pid_t pid) {
  std::string states;
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto &task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // "pid (name) S ...": the name may hold spaces, the state follows it.
    std::size_t after_name = line.rfind(')');
    if (after_name != std::string::npos && after_name + 2 < line.size())
      states += line[after_name + 2];
  }
  return states;
}

TEST(ChildProcess, ASuspendedChildHasStoppedWhenSuspendReturnsAndRunsOnAfter) {
  ChildProcess child(shell("echo ready; while read line; do "
                           "[ \"$line\" = quit ] && exit 0; "
                           "echo \"got $line\"; done"));
  ASSERT_EQ(child.read_line(kPatience), "ready");
  ASSERT_TRUE(child.suspend(kPatience));
  std::string states = thread_states(child.pid());
  EXPECT_FALSE(states.empty());
  EXPECT_EQ(states.find_first_not_of('T'), std::string::npos) << states;

  EXPECT_TRUE(child.send_signal(SIGCONT));
  EXPECT_EQ(child.command("again", kPatience), "got again");
  EXPECT_TRUE(child.stop());
}

TEST(ChildProcess, WritesStandardErrorToItsLogInAProcessGroupOfItsOwn) {
  char directory[] = "/tmp/child-process-test-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  std::string log = std::string(directory) + "/child.log";
  {
    std::ofstream old(log);
    old << "from an earlier run\n";
  }
  ChildOptions options;
  options.own_process_group = true;
  options.stderr_path = log;
  {
    ChildProcess child(shell("echo said >&2; echo ready; read line"), options);
    ASSERT_EQ(child.read_line(kPatience), "ready");
    EXPECT_EQ(getpgid(child.pid()), child.pid());
    EXPECT_NE(getpgid(child.pid()), getpgrp());
  }
  std::ifstream file(log);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), "said\n");
  unlink(log.c_str());
  rmdir(directory);
}

TEST(ChildProcess, AProgramThatCannotStartThrows) {
  EXPECT_THROW(ChildProcess({"/nonexistent/program"}), std::runtime_error);
}

} // namespace
} // namespace lumafex_common
