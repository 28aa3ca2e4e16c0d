#include "child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "measure.h"

namespace lumafex_bench {
namespace {

constexpr int kStartSeconds = 120;
constexpr int kQuitSeconds = 30;

bool wait_for_exit(pid_t pid, int seconds, int *status) {
  double deadline = now_seconds() + seconds;
  while (now_seconds() < deadline) {
    pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string> &argv_text,
                           bool wait_for_ready) {
  // A write to a child that has died must fail, not end the benchmark.
  signal(SIGPIPE, SIG_IGN);
  int in_pipe[2];
  int out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> copy = argv_text;
  std::vector<char *> argv;
  for (std::string &text : copy)
    argv.push_back(text.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0)
    throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in_pipe[0], STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  to_child_ = in_pipe[1];
  from_child_ = out_pipe[0];
  if (!wait_for_ready)
    return;
  std::string line = read_line(kStartSeconds);
  if (line != "ready") {
    stop();
    throw std::runtime_error(argv_text[0] + " did not start: '" + line + "'");
  }
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::send(const std::string &line) {
  if (to_child_ < 0)
    return false;
  std::string text = line + "\n";
  return write(to_child_, text.data(), text.size()) ==
         static_cast<ssize_t>(text.size());
}

std::string ChildProcess::command(const std::string &line,
                                  int timeout_seconds) {
  if (!send(line))
    return "";
  return read_line(timeout_seconds);
}

std::string ChildProcess::read_line(int timeout_seconds) {
  double deadline = now_seconds() + timeout_seconds;
  for (;;) {
    size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    int left_ms = static_cast<int>((deadline - now_seconds()) * 1000);
    if (left_ms <= 0 || from_child_ < 0)
      return "";
    pollfd ready{from_child_, POLLIN, 0};
    int polled = poll(&ready, 1, left_ms);
    if (polled < 0 && errno == EINTR)
      continue;
    if (polled <= 0)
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

double ChildProcess::cpu_seconds() const {
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)),
                   std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it are plain.
  size_t name_end = text.rfind(')');
  if (name_end == std::string::npos)
    return 0;
  std::istringstream fields(text.substr(name_end + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // state is field 3; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14)
      utime = std::stoull(field);
    if (index == 15)
      stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

int ChildProcess::wait(int timeout_seconds) {
  if (pid_ <= 0)
    return -1;
  int status = 0;
  if (!wait_for_exit(pid_, timeout_seconds, &status))
    return -1;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildProcess::stop() {
  if (pid_ > 0) {
    send("quit");
    if (to_child_ >= 0) {
      close(to_child_);
      to_child_ = -1;
    }
    int status = 0;
    if (!wait_for_exit(pid_, kQuitSeconds, &status)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (to_child_ >= 0)
    close(to_child_);
  if (from_child_ >= 0)
    close(from_child_);
  to_child_ = from_child_ = -1;
}

} // namespace lumafex_bench
