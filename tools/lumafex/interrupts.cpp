// SPDX-License-Identifier: LGPL-2.1-or-later
#include "interrupts.h"

#include "progress_bar.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <mutex>
#include <thread>

namespace lumafex_tool {
namespace {

struct Registered {
  const AbortAction *owner;
  std::function<void()> action;
  std::string outcome;
};

struct SignalState {
  std::mutex mutex;
  bool catching = false;
  std::string notice;
  std::list<Registered> actions;
  sigset_t signals;
};

SignalState &state() {
  static SignalState instance;
  return instance;
}

std::atomic<int> caught_signal{0};

// On a line of its own, never glued to a progress bar.
void say(const std::string &line) {
  write_above_progress("lumafex: " + line + "\n");
}

// Called with the state locked; does not return.
[[noreturn]] void abort_now(SignalState &s, int number) {
  std::string outcome;
  for (Registered &registered : s.actions) {
    try {
      registered.action();
      if (!registered.outcome.empty())
        outcome += "; " + registered.outcome;
    } catch (...) {
      // Ending now matters more than the rest of the clean-up.
    }
  }
  if (caught_signal != 0 || !outcome.empty())
    say("quit at once" + outcome);
  end_by_signal(number);
}

int signal_pipe[2] = {-1, -1};

// Runs on whichever thread the signal reaches: threads the libraries made
// before main() do not block it. It only passes the number on.
void on_signal(int number) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(number);
  ssize_t ignored = write(signal_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

void take_signals() {
  SignalState &s = state();
  // The one thread made here that takes the signals itself.
  pthread_sigmask(SIG_UNBLOCK, &s.signals, nullptr);
  while (true) {
    unsigned char byte = 0;
    ssize_t got = read(signal_pipe[0], &byte, 1);
    if (got != 1)
      continue;
    int number = byte;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.catching || caught_signal != 0)
      abort_now(s, number);
    caught_signal = number;
    if (!s.notice.empty())
      say(s.notice + " (press Ctrl-C again to quit at once)");
  }
}

} // namespace

void start_signal_thread() {
  SignalState &s = state();
  if (pipe2(signal_pipe, O_CLOEXEC) != 0)
    return; // signals keep their default action
  sigemptyset(&s.signals);
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction previous;
    memset(&previous, 0, sizeof previous);
    sigaction(number, nullptr, &previous);
    // Run under nohup, hang-ups stay ignored; a broken pipe that the
    // caller chose to ignore too.
    if ((number == SIGHUP || number == SIGPIPE) &&
        previous.sa_handler == SIG_IGN)
      continue;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(number, &action, nullptr);
    // A broken pipe is raised in the thread that wrote, and must reach the
    // handler there: blocked, it would never come.
    if (number != SIGPIPE)
      sigaddset(&s.signals, number);
  }
  // Threads made from now on inherit the block, so that a signal does not
  // cut into the library's calls on them.
  pthread_sigmask(SIG_BLOCK, &s.signals, nullptr);
  std::thread(take_signals).detach();
}

void catch_interrupts(const std::string &notice) {
  SignalState &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.catching = true;
  s.notice = notice;
}

void set_interrupt_notice(const std::string &notice) {
  SignalState &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.notice = notice;
}

bool interrupted() { return caught_signal != 0; }

int interrupt_signal() { return caught_signal; }

void end_by_signal(int number) {
  signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(number);
  // Only reached if the signal's default action does not end the process.
  _exit(128 + number);
}

AbortAction::AbortAction(std::function<void()> action, std::string outcome) {
  SignalState &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.actions.push_back(Registered{this, std::move(action), std::move(outcome)});
}

AbortAction::~AbortAction() {
  SignalState &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  drop_locked();
}

void AbortAction::complete(const std::function<void()> &work) {
  SignalState &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Should the work fail, the action stays in place.
  work();
  drop_locked();
}

void AbortAction::drop_locked() {
  if (!active_)
    return;
  active_ = false;
  state().actions.remove_if([this](const Registered &registered) {
    return registered.owner == this;
  });
}

} // namespace lumafex_tool
