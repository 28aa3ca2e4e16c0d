// A helper program the benchmark starts and talks to over its standard
// input and output: the virtual device, the floor server, a measuring
// child. It must print "ready" (or any first line) when it is up.
#ifndef LUMAFEX_BENCH_CHILD_PROCESS_H
#define LUMAFEX_BENCH_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace lumafex_bench {

class ChildProcess {
public:
  // Starts `argv` (argv[0] is the program's path) and, unless
  // `wait_for_ready` is false, waits for a first line "ready".
  explicit ChildProcess(const std::vector<std::string> &argv,
                        bool wait_for_ready = true);
  // Sends "quit", then waits a while, then kills.
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  pid_t pid() const { return pid_; }

  // Sends one line; returns the reply line, or "" when none came in time.
  std::string command(const std::string &line, int timeout_seconds = 60);
  // Writes one line and does not wait for a reply.
  bool send(const std::string &line);
  // The next line of output; "" at the end or after `timeout_seconds`.
  std::string read_line(int timeout_seconds);

  // User plus system CPU time of the process so far (all its threads).
  double cpu_seconds() const;

  // Waits for the process to end on its own; its exit status, or -1.
  int wait(int timeout_seconds);
  void stop();

private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string pending_;
};

} // namespace lumafex_bench

#endif
