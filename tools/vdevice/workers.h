// SPDX-License-Identifier: LGPL-2.1-or-later
// Threads that serve one connection each, and the sockets of connections
// that belong to no device; both are wound up when the program ends.
#ifndef LUMAFEX_VDEVICE_WORKERS_H
#define LUMAFEX_VDEVICE_WORKERS_H

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace lumafex_vdevice {

class Workers {
public:
  Workers() = default;
  ~Workers() { stop_and_join(); }
  Workers(const Workers &) = delete;
  Workers &operator=(const Workers &) = delete;

  // Runs `work` on a thread of its own. Once stopping, or with too many
  // threads running already, runs nothing and returns false, so the caller
  // still owns whatever `work` would have.
  bool spawn(std::function<void()> work);
  // Refuses new work and waits for every thread already running.
  void stop_and_join();

private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap_locked();

  std::mutex mutex_;
  bool stopping_ = false;
  std::list<Worker> workers_;
};

// Open sockets to shut down at the end, so blocked readers return.
class SocketSet {
public:
  bool add(int fd);
  void remove(int fd);
  void shut_down_all();

private:
  std::mutex mutex_;
  bool closed_ = false;
  std::set<int> fds_;
};

} // namespace lumafex_vdevice

#endif
