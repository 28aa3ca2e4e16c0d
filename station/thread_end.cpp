// SPDX-License-Identifier: LGPL-2.1-or-later
#include "thread_end.h"

#include <limits.h>
#include <pthread.h>

#include <stdexcept>

namespace station {
namespace {

// What the key holds on the armed thread: the ThreadEnd, and how many
// rounds of key destructors are still to come.
struct Mark {
  std::shared_ptr<ThreadEnd> end;
  int rounds_left;
};

} // namespace

std::shared_ptr<ThreadEnd> ThreadEnd::make() {
  std::shared_ptr<ThreadEnd> made(new ThreadEnd);
  made->self_ = made;
  return made;
}

// The key is made once and never deleted: a thread may end at any time up
// to the process's exit.
static pthread_key_t thread_end_key() {
  static const pthread_key_t key = [] {
    pthread_key_t made;
    if (pthread_key_create(&made, &ThreadEnd::on_thread_key_released) != 0)
      throw std::runtime_error("no thread key left");
    return made;
  }();
  return key;
}

void ThreadEnd::arm_on_this_thread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
  }
  pthread_setspecific(thread_end_key(),
                      new Mark{self_.lock(), PTHREAD_DESTRUCTOR_ITERATIONS});
}

void ThreadEnd::on_thread_key_released(void *value) {
  auto *mark = static_cast<Mark *>(value);
  // Putting the value back asks for one more round: the other keys'
  // destructors have all run once this one runs in the last.
  if (--mark->rounds_left > 0 &&
      pthread_setspecific(thread_end_key(), mark) == 0)
    return;
  std::shared_ptr<ThreadEnd> end = std::move(mark->end);
  delete mark;
  std::lock_guard<std::mutex> lock(end->mutex_);
  end->ended_ = true;
  end->changed_.notify_all();
}

void ThreadEnd::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !armed_ || ended_; });
}

bool ThreadEnd::ended() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ended_;
}

} // namespace station
