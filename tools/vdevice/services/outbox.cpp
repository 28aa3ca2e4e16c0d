// SPDX-License-Identifier: LGPL-2.1-or-later
#include "services/outbox.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "net/socket_io.h"

namespace lumafex_vdevice {

Outbox::Outbox(std::size_t capacity)
    : capacity_(capacity), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Outbox::push(std::string message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (messages_.size() >= capacity_)
      overflowed_ = true;
    else
      messages_.push_back(std::move(message));
  }
  uint64_t one = 1;
  ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
  (void)ignored;
}

bool Outbox::take(std::deque<std::string> *out) {
  uint64_t count;
  ssize_t ignored = ::read(wake_.get(), &count, sizeof count);
  (void)ignored;
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::string &message : messages_)
    out->push_back(std::move(message));
  messages_.clear();
  return !overflowed_;
}

bool wait_for_input_or_messages(int fd, const Outbox &outbox,
                                OutboxWait *result) {
  for (;;) {
    pollfd watched[2] = {{fd, POLLIN, 0}, {outbox.wake_fd(), POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    result->input = watched[0].revents != 0;
    result->messages = watched[1].revents != 0;
    return true;
  }
}

bool write_queued(int fd, Outbox &outbox) {
  std::deque<std::string> messages;
  bool ok = outbox.take(&messages);
  for (const std::string &message : messages)
    if (write_all(fd, message.data(), message.size()) != IoResult::ok)
      return false;
  return ok;
}

void stream_until_closed(int fd, Outbox &outbox) {
  for (;;) {
    OutboxWait ready;
    if (!wait_for_input_or_messages(fd, outbox, &ready))
      return;
    if (ready.input) {
      char scratch[512];
      ssize_t got = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
        return;
    }
    if (ready.messages && !write_queued(fd, outbox))
      return;
  }
}

} // namespace lumafex_vdevice
