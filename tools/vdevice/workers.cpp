// SPDX-License-Identifier: LGPL-2.1-or-later
#include "workers.h"

#include <sys/socket.h>

namespace lumafex_vdevice {

namespace {
// One thread per connection; a client that opens connections without end
// is refused rather than allowed to exhaust the process.
constexpr std::size_t kMaxWorkers = 4096;
} // namespace

bool Workers::spawn(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_)
    return false;
  reap_locked();
  if (workers_.size() >= kMaxWorkers)
    return false;
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([work = std::move(work), done]() {
    work();
    // Set last, so reap_locked joins only threads that are about to exit.
    done->store(true);
  });
  workers_.push_back(Worker{std::move(thread), std::move(done)});
  return true;
}

void Workers::reap_locked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void Workers::stop_and_join() {
  std::list<Worker> running;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Joining outside the lock lets a running worker call spawn and get false instead of
    // deadlocking.
    running.swap(workers_);
  }
  for (Worker &worker : running)
    worker.thread.join();
}

bool SocketSet::add(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_)
    return false;
  fds_.insert(fd);
  return true;
}

void SocketSet::remove(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  fds_.erase(fd);
}

void SocketSet::shut_down_all() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Makes a later add fail, so no late socket escapes the shutdown.
  closed_ = true;
  for (int fd : fds_)
    ::shutdown(fd, SHUT_RDWR);
}

} // namespace lumafex_vdevice
