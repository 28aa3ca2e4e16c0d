// SPDX-License-Identifier: LGPL-2.1-or-later
// Dead sockets and the thread that puts them in place when time is up.
#include "link_cut.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace lumafex::imobiledevice {

using Clock = std::chrono::steady_clock;

struct LinkDeadline::Armed {
  int fd;
  CutLink *link;
  std::atomic<bool> expired{false};
  std::multimap<Clock::time_point, Armed *>::iterator position;
};

namespace {

// The deadlines still armed, earliest first, and the thread that watches
// them. Created on first use and kept for the life of the process: the
// thread may still wait while static objects are destroyed at exit.
//
// Most deadlines are disarmed long before they are due, one after another.
// So the thread is woken only for a deadline earlier than the time it
// already means to wake at, and a disarmed deadline does not wake it at
// all: it wakes at the old time, finds nothing due and sleeps on until the
// earliest deadline left.
struct Watch {
  std::mutex mutex;
  std::condition_variable changed;
  std::multimap<Clock::time_point, LinkDeadline::Armed *> armed;
  Clock::time_point wakes_at = Clock::time_point::max();

  Watch() {
    std::thread([this] { run(); }).detach();
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      if (armed.empty()) {
        wakes_at = Clock::time_point::max();
        changed.wait(lock);
        continue;
      }
      auto first = armed.begin();
      // A copy: the entry may be disarmed (erased) during the wait.
      Clock::time_point due_at = first->first;
      if (Clock::now() < due_at) {
        wakes_at = due_at;
        changed.wait_until(lock, due_at);
        continue;
      }
      // Cut under the lock: a deadline being disarmed waits for it, so a
      // descriptor is never cut after its owner has moved on. Marked
      // expired first: the cut wakes the call it ends, whose thread asks
      // at once whether the deadline ended it.
      LinkDeadline::Armed *due = first->second;
      armed.erase(first);
      due->expired = true;
      due->link->cut(due->fd);
    }
  }
};

Watch &watch() {
  static Watch *instance = new Watch;
  return *instance;
}

} // namespace

bool CutLink::cut(int fd) {
  if (fd < 0)
    return false;
  if (far_end_ >= 0)
    return true; // cut already
  shutdown(fd, SHUT_RDWR);
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return false;
  // Reads at the near end see the end of the stream.
  shutdown(ends[1], SHUT_WR);
  bool swapped = dup2(ends[0], fd) == fd;
  close(ends[0]);
  if (!swapped) {
    close(ends[1]);
    return false;
  }
  far_end_ = ends[1];
  return true;
}

CutLink::~CutLink() {
  if (far_end_ >= 0)
    close(far_end_);
}

LinkDeadline::LinkDeadline(int fd, CutLink &link,
                           std::chrono::milliseconds limit)
    : armed_(new Armed) {
  armed_->fd = fd;
  armed_->link = &link;
  if (fd < 0)
    return;
  Watch &w = watch();
  std::lock_guard<std::mutex> lock(w.mutex);
  Clock::time_point due_at = Clock::now() + limit;
  armed_->position = w.armed.emplace(due_at, armed_.get());
  if (due_at < w.wakes_at) {
    w.wakes_at = due_at;
    w.changed.notify_one();
  }
}

LinkDeadline::~LinkDeadline() {
  if (armed_->fd < 0)
    return;
  Watch &w = watch();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (!armed_->expired)
    w.armed.erase(armed_->position);
}

bool LinkDeadline::expired() const { return armed_->expired; }

} // namespace lumafex::imobiledevice
