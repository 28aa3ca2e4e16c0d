#include "vdevice_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tool_failure.h"

extern char **environ;

namespace lumafex_tool {
namespace {

constexpr char kProgramName[] = "lumafex-vdevice";

// Owns a spawn file-actions object for the length of the start.
class SpawnActions {
public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions &) = delete;
  SpawnActions &operator=(const SpawnActions &) = delete;
  posix_spawn_file_actions_t *get() { return &actions_; }

private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes &) = delete;
  SpawnAttributes &operator=(const SpawnAttributes &) = delete;
  posix_spawnattr_t *get() { return &attributes_; }

private:
  posix_spawnattr_t attributes_;
};

// Waits up to `limit` for the child; true (with its status) if it ended.
bool wait_for_exit(pid_t pid, std::chrono::milliseconds limit, int *status) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD))
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

} // namespace

std::string find_vdevice_program() {
  std::error_code error;
  std::filesystem::path self =
      std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return "";
  std::filesystem::path directory = self.parent_path();
  const std::filesystem::path candidates[] = {
      directory / kProgramName,                    // installed: bin/
      directory / ".." / "vdevice" / kProgramName, // build tree
  };
  for (const std::filesystem::path &candidate : candidates)
    if (access(candidate.c_str(), X_OK) == 0)
      return std::filesystem::weakly_canonical(candidate, error).string();
  return "";
}

VdeviceProcess::VdeviceProcess(const std::string &program,
                               const std::vector<std::string> &arguments,
                               const std::string &log_path, int ready_seconds) {
  int input[2];
  int output[2];
  if (pipe2(input, O_CLOEXEC) != 0)
    throw ToolFailure(std::string("cannot make a pipe: ") + strerror(errno));
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    throw ToolFailure(std::string("cannot make a pipe: ") + strerror(errno));
  }
  to_child_ = input[1];
  from_child_ = output[0];

  SpawnActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO,
                                   log_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  SpawnAttributes attributes;
  posix_spawnattr_setpgroup(attributes.get(), 0);
  // The tool may be catching these; the child starts with the defaults.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  posix_spawnattr_setflags(attributes.get(),
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &argument : arguments)
    argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  int spawned = posix_spawn(&pid_, program.c_str(), actions.get(),
                            attributes.get(), argv.data(), environ);
  close(input[0]);
  close(output[1]);
  if (spawned != 0) {
    pid_ = -1;
    close_pipes();
    throw ToolFailure("cannot start " + program + ": " + strerror(spawned));
  }
  // A virtual device that has quit must not end this tool with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);

  std::string line = read_line(ready_seconds);
  if (line != "ready") {
    stop();
    throw ToolFailure(program + " did not get ready (see " + log_path + ")");
  }
}

VdeviceProcess::~VdeviceProcess() { stop(); }

std::string VdeviceProcess::command(const std::string &line,
                                    int timeout_seconds) {
  if (to_child_ < 0)
    return "";
  std::string text = line + "\n";
  const char *data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t written = write(to_child_, data, left);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return "";
    data += written;
    left -= static_cast<size_t>(written);
  }
  return read_line(timeout_seconds);
}

std::string VdeviceProcess::read_line(int timeout_seconds) {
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
    struct pollfd wanted = {from_child_, POLLIN, 0};
    int ready = poll(&wanted, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return "";
    char buffer[512];
    ssize_t got = read(from_child_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return "";
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

bool VdeviceProcess::stop() {
  if (pid_ < 0)
    return false;
  int status = 0;
  bool clean = false;
  if (to_child_ >= 0) {
    static const char kQuit[] = "quit\n";
    ssize_t ignored = write(to_child_, kQuit, sizeof kQuit - 1);
    (void)ignored;
  }
  if (wait_for_exit(pid_, std::chrono::seconds(5), &status)) {
    clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  } else {
    kill(pid_, SIGTERM);
    if (!wait_for_exit(pid_, std::chrono::seconds(3), &status)) {
      kill(pid_, SIGKILL);
      wait_for_exit(pid_, std::chrono::seconds(3), &status);
    }
  }
  pid_ = -1;
  close_pipes();
  return clean;
}

void VdeviceProcess::close_pipes() {
  if (to_child_ >= 0)
    close(to_child_);
  if (from_child_ >= 0)
    close(from_child_);
  to_child_ = -1;
  from_child_ = -1;
}

} // namespace lumafex_tool
