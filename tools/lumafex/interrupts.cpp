#include "interrupts.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <initializer_list>

namespace lumafex_tool {
namespace {

volatile sig_atomic_t caught_signal = 0;

void on_signal(int number) {
  if (caught_signal != 0) {
    // Asked twice: stop waiting for a clean end.
    signal(number, SIG_DFL);
    raise(number);
    return;
  }
  caught_signal = number;
  static const char kNotice[] =
      "\nlumafex: stopping (press Ctrl-C again to quit at once)\n";
  ssize_t ignored = write(STDERR_FILENO, kNotice, sizeof kNotice - 1);
  (void)ignored;
}

} // namespace

void catch_interrupts() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // Blocking calls inside the library go on; the request is seen at the
  // next progress report or step.
  action.sa_flags = SA_RESTART;
  for (int number : {SIGINT, SIGTERM, SIGHUP})
    sigaction(number, &action, nullptr);
}

bool interrupted() { return caught_signal != 0; }

int interrupt_signal() { return caught_signal; }

} // namespace lumafex_tool
