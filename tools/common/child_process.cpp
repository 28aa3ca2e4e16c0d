// SPDX-License-Identifier: LGPL-2.1-or-later
#include "child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace lumafex_common {
namespace {

// The spawn settings of one start, released when it is done.
class SpawnSettings {
public:
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSettings() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSettings(const SpawnSettings &) = delete;
  SpawnSettings &operator=(const SpawnSettings &) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

std::string error_text(const std::string &what, int error) {
  return what + ": " + strerror(error);
}

// This process's environment with `changes` made, as "NAME=VALUE" texts.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>> &changes) {
  std::vector<std::string> texts;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto &change : changes)
      replaced = replaced || change.first == name;
    if (!replaced)
      texts.push_back(text);
  }
  for (const auto &change : changes)
    texts.push_back(change.first + "=" + change.second);
  return texts;
}

// Writes all of `text` with SIGPIPE held back on this thread, so that a
// child that has gone makes the write fail instead of ending this process;
// the process's own handling of SIGPIPE is left as it is.
bool write_all(int fd, const std::string &text) {
  sigset_t pipe_signal;
  sigset_t previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  const char *data = text.data();
  size_t left = text.size();
  bool broken_pipe = false;
  while (left > 0) {
    ssize_t written = write(fd, data, left);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      broken_pipe = written < 0 && errno == EPIPE;
      break;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  if (broken_pipe) {
    // The failed write left a SIGPIPE pending on this thread; take it
    // before the mask is restored.
    timespec no_wait{};
    sigtimedwait(&pipe_signal, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return left == 0;
}

// Waits up to `seconds` for `pid` to end and reaps it. True once it has
// ended; `exit_code` is then its exit status, or -1 when a signal ended it
// (or something else reaped it).
bool reap_within(pid_t pid, int seconds, int *exit_code) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (true) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return true;
    }
    if (done < 0 && errno != EINTR) {
      *exit_code = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Reaps `pid`, which has been sent SIGKILL and so ends at once.
void reap_killed(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string> &argv,
                           const ChildOptions &options)
    : quit_seconds_(options.quit_seconds),
      terminate_seconds_(options.terminate_seconds) {
  if (argv.empty())
    throw std::invalid_argument("no program to start");
  std::vector<char *> arguments;
  for (const std::string &argument : argv)
    arguments.push_back(const_cast<char *>(argument.c_str()));
  arguments.push_back(nullptr);
  std::vector<std::string> environment = environment_with(options.environment);
  std::vector<char *> variables;
  for (std::string &variable : environment)
    variables.push_back(variable.data());
  variables.push_back(nullptr);
  int input[2];
  int output[2];
  if (pipe2(input, O_CLOEXEC) != 0)
    throw std::runtime_error(error_text("cannot make a pipe", errno));
  if (pipe2(output, O_CLOEXEC) != 0) {
    int error = errno;
    close(input[0]);
    close(input[1]);
    throw std::runtime_error(error_text("cannot make a pipe", error));
  }

  SpawnSettings spawn;
  posix_spawn_file_actions_adddup2(&spawn.actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&spawn.actions, output[1], STDOUT_FILENO);
  if (!options.stderr_path.empty())
    posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO,
                                     options.stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The parent may be catching or ignoring these; an ignored one would
  // stay ignored in the child. A signal blocked here would stay blocked
  // there too, and make stop()'s SIGTERM useless.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);
  sigset_t none_blocked;
  sigemptyset(&none_blocked);
  posix_spawnattr_setsigmask(&spawn.attributes, &none_blocked);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.own_process_group) {
    posix_spawnattr_setpgroup(&spawn.attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&spawn.attributes, flags);

  pid_t child = -1;
  int spawned =
      posix_spawn(&child, argv[0].c_str(), &spawn.actions, &spawn.attributes,
                  arguments.data(), variables.data());
  close(input[0]);
  close(output[1]);
  to_child_ = input[1];
  from_child_ = output[0];
  if (spawned != 0) {
    close_pipes();
    throw std::runtime_error(error_text("cannot start " + argv[0], spawned));
  }
  pid_ = child;
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::send(const std::string &line) {
  if (to_child_ < 0)
    return false;
  return write_all(to_child_, line + "\n");
}

std::string ChildProcess::read_line(int timeout_seconds) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  while (true) {
    size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || from_child_ < 0)
      return "";
    pollfd wanted{from_child_, POLLIN, 0};
    int ready = poll(&wanted, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return "";
    char buffer[4096];
    ssize_t got = read(from_child_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return "";
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

std::string ChildProcess::command(const std::string &line,
                                  int timeout_seconds) {
  if (!send(line))
    return "";
  return read_line(timeout_seconds);
}

bool ChildProcess::send_signal(int number) {
  return pid_ > 0 && kill(pid_, number) == 0;
}

bool ChildProcess::suspend(int timeout_seconds) {
  if (pid_ <= 0 || kill(pid_, SIGSTOP) != 0)
    return false;
  // A stop signal stops the threads one by one, after kill() has returned;
  // waitpid reports the stop once the last of them has stopped.
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  while (true) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG | WUNTRACED);
    if (done == pid_ && WIFSTOPPED(status))
      return true;
    if (done == pid_ || (done < 0 && errno != EINTR)) {
      pid_ = -1; // it ended instead
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int ChildProcess::wait(int timeout_seconds) {
  if (pid_ <= 0)
    return -1;
  int exit_code = -1;
  if (!reap_within(pid_, timeout_seconds, &exit_code))
    return -1;
  pid_ = -1;
  return exit_code;
}

bool ChildProcess::stop() {
  bool clean = false;
  if (pid_ > 0) {
    send("quit");
    // The end of its input too, for a child that reads no commands.
    if (to_child_ >= 0)
      close(to_child_);
    to_child_ = -1;
    int exit_code = -1;
    if (reap_within(pid_, quit_seconds_, &exit_code)) {
      clean = exit_code == 0;
    } else {
      kill(pid_, SIGTERM);
      if (!reap_within(pid_, terminate_seconds_, &exit_code)) {
        kill(pid_, SIGKILL);
        reap_killed(pid_);
      }
    }
    pid_ = -1;
  }
  close_pipes();
  return clean;
}

void ChildProcess::close_pipes() {
  if (to_child_ >= 0)
    close(to_child_);
  if (from_child_ >= 0)
    close(from_child_);
  to_child_ = -1;
  from_child_ = -1;
}

} // namespace lumafex_common
