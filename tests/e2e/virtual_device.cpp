// Starting, driving and stopping the virtual device.
#include "virtual_device.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace lumafex_e2e {
namespace {

constexpr int kStartSeconds = 60;
constexpr int kReplySeconds = 30;
constexpr int kQuitSeconds = 30;

// Writes to the program's input with SIGPIPE held back on this thread, so
// that a program which has died makes the write fail instead of killing the
// test. (The process keeps the default SIGPIPE disposition: the library
// must cope with it on its own.)
bool write_all(int fd, const std::string &text) {
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  bool written =
      write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  sigset_t pending;
  sigpending(&pending);
  if (sigismember(&pending, SIGPIPE)) {
    timespec no_wait{};
    sigtimedwait(&pipe_signal, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

bool wait_for_exit(pid_t pid, int seconds, int *status) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid)
      return true;
    if (done < 0 && errno != EINTR)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The socket's directory, removed when the process ends (each virtual
// device removes its socket when it quits).
char socket_directory[] = "/tmp/lumafex-e2e-XXXXXX";

void remove_socket_directory() { rmdir(socket_directory); }

} // namespace

const std::string &mux_socket_path() {
  static const std::string path = [] {
    if (mkdtemp(socket_directory) == nullptr)
      throw std::runtime_error("cannot make a socket directory");
    atexit(remove_socket_directory);
    std::string socket = std::string(socket_directory) + "/usbmuxd";
    setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + socket).c_str(), 1);
    return socket;
  }();
  return path;
}

VirtualDevice::VirtualDevice(const std::vector<std::string> &arguments) {
  int in_pipe[2];
  int out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  std::vector<std::string> argv_text = {LUMAFEX_VDEVICE_PATH, "--socket",
                                        mux_socket_path()};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  // To see every request a test makes: LUMAFEX_E2E_VERBOSE=1.
  if (const char *verbose = getenv("LUMAFEX_E2E_VERBOSE");
      verbose != nullptr && *verbose == '1')
    argv_text.push_back("--verbose");
  std::vector<char *> argv;
  for (std::string &text : argv_text)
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

  std::string line = read_line(kStartSeconds);
  if (line != "ready") {
    quit();
    throw std::runtime_error("the virtual device did not start: '" + line +
                             "'");
  }
}

VirtualDevice::~VirtualDevice() { quit(); }

void VirtualDevice::pause() {
  if (pid_ > 0 && kill(pid_, SIGSTOP) == 0)
    paused_ = true;
}

void VirtualDevice::resume() {
  if (pid_ > 0 && paused_ && kill(pid_, SIGCONT) == 0)
    paused_ = false;
}

bool VirtualDevice::quit() {
  if (pid_ <= 0)
    return true;
  resume();
  if (to_child_ >= 0) {
    write_all(to_child_, "quit\n");
    close(to_child_);
    to_child_ = -1;
  }
  int status = 0;
  bool ended = wait_for_exit(pid_, kQuitSeconds, &status);
  if (!ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  if (from_child_ >= 0) {
    close(from_child_);
    from_child_ = -1;
  }
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string VirtualDevice::command(const std::string &line) {
  if (to_child_ < 0)
    return "";
  if (!write_all(to_child_, line + "\n"))
    return "";
  return read_line(kReplySeconds);
}

std::string VirtualDevice::read_line(int timeout_seconds) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || from_child_ < 0)
      return "";
    pollfd ready{from_child_, POLLIN, 0};
    int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR)
      continue;
    if (polled <= 0)
      return "";
    char buffer[256];
    ssize_t got = read(from_child_, buffer, sizeof buffer);
    if (got <= 0)
      return "";
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

} // namespace lumafex_e2e
