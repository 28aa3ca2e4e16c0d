// SPDX-License-Identifier: LGPL-2.1-or-later
// Runs a command and stops it at one system call that names a path, so that
// a test can change the file system at exactly that point: a local attacker
// who swaps names at the worst moment, made to come every time.
//
//   stop_at_call WHEN CALLS TEXT N HOOK -- COMMAND...
//
// WHEN is "before" (the call has not run) or "after" (it has, and
// succeeded); CALLS a comma-separated list of open, openat, mkdir,
// mkdirat, rename, renameat, renameat2; TEXT a part of the path the call
// names (its new name, for a rename). At the Nth such call, in any thread,
// HOOK runs with sh -c while the command waits, and the command then goes
// on. Exits with the command's status (128 + N for signal N); 2 when the
// command never made the call; 77 when this system does not let a process
// trace its child (the test is then skipped).
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kSkipped = 77;

// A call, and which of its arguments is the path to match.
struct Call {
  const char *name;
  long number;
  int path_argument;
};

const Call kCalls[] = {
#ifdef SYS_open
    {"open", SYS_open, 0},
#endif
#ifdef SYS_mkdir
    {"mkdir", SYS_mkdir, 0},
#endif
#ifdef SYS_rename
    {"rename", SYS_rename, 1},
#endif
    {"openat", SYS_openat, 1},     {"mkdirat", SYS_mkdirat, 1},
    {"renameat", SYS_renameat, 3}, {"renameat2", SYS_renameat2, 3},
};

// The text at `address` in `pid`, up to its NUL or 4096 bytes.
std::string text_in(pid_t pid, unsigned long long address) {
  char buffer[4096];
  iovec local{buffer, sizeof buffer};
  iovec remote{reinterpret_cast<void *>(address), sizeof buffer};
  ssize_t got = process_vm_readv(pid, &local, 1, &remote, 1, 0);
  if (got <= 0) {
    // The page may end before the buffer does: read up to its end.
    remote.iov_len = 4096 - (address % 4096);
    local.iov_len = remote.iov_len;
    got = process_vm_readv(pid, &local, 1, &remote, 1, 0);
  }
  if (got <= 0)
    return "";
  return std::string(buffer, strnlen(buffer, static_cast<size_t>(got)));
}

int usage() {
  fprintf(stderr, "usage: stop_at_call before|after CALLS TEXT N HOOK -- "
                  "COMMAND...\n");
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 8 || strcmp(argv[6], "--") != 0)
    return usage();
  const bool after = strcmp(argv[1], "after") == 0;
  if (!after && strcmp(argv[1], "before") != 0)
    return usage();
  std::map<long, int> watched; // call number -> path argument
  std::stringstream names(argv[2]);
  for (std::string name; std::getline(names, name, ',');) {
    bool known = false;
    for (const Call &call : kCalls)
      if (name == call.name) {
        watched[call.number] = call.path_argument;
        known = true;
      }
    if (!known) {
      fprintf(stderr, "stop_at_call: unknown call %s\n", name.c_str());
      return 2;
    }
  }
  const std::string text = argv[3];
  int calls_left = atoi(argv[4]);
  const char *hook = argv[5];
  if (calls_left < 1)
    return usage();

  const pid_t child = fork();
  if (child < 0)
    return 2;
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
      _exit(kSkipped);
    // LeakSanitizer cannot work in a traced process (it stops the process's
    // threads with ptrace itself): the command's leaks are looked for where
    // the tests run it untraced.
    const char *sanitizer = getenv("ASAN_OPTIONS");
    std::string options = sanitizer != nullptr ? sanitizer : "";
    options += options.empty() ? "detect_leaks=0" : ":detect_leaks=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    raise(SIGSTOP);
    execvp(argv[7], argv + 7);
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
    // The child could not be traced and ended.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
  }
  const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE |
                       PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                       PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  if (ptrace(PTRACE_SETOPTIONS, child, nullptr, options) != 0) {
    kill(child, SIGKILL);
    return kSkipped;
  }
  ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);

  bool stopped_once = false;
  std::set<pid_t> matched_on_entry; // threads whose call is to stop at exit
  for (;;) {
    const pid_t tid = waitpid(-1, &status, __WALL);
    if (tid < 0) {
      if (errno == EINTR)
        continue;
      return 2;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid != child)
        continue;
      if (!stopped_once) {
        fprintf(stderr, "stop_at_call: the command never made the call\n");
        return 2;
      }
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (!WIFSTOPPED(status))
      continue;
    int deliver = 0;
    const int signal = WSTOPSIG(status);
    if (signal == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) > 0 &&
          !stopped_once) {
        bool stop_here = false;
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
          auto call = watched.find(static_cast<long>(info.entry.nr));
          if (call != watched.end() &&
              text_in(tid, info.entry.args[call->second]).find(text) !=
                  std::string::npos) {
            if (after)
              matched_on_entry.insert(tid);
            else
              stop_here = true;
          }
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT &&
                   matched_on_entry.erase(tid) > 0) {
          stop_here = info.exit.is_error == 0;
        }
        if (stop_here && --calls_left == 0) {
          stopped_once = true;
          const int hook_status = system(hook);
          if (hook_status != 0)
            fprintf(stderr, "stop_at_call: the hook exited %d\n", hook_status);
        }
      }
    } else if (signal == SIGTRAP && (status >> 16) != 0) {
      // A new thread or process: it is traced too.
    } else if (signal == SIGSTOP) {
      // A new thread's first stop.
    } else {
      deliver = signal;
    }
    ptrace(PTRACE_SYSCALL, tid, nullptr,
           reinterpret_cast<void *>(static_cast<intptr_t>(deliver)));
  }
}
