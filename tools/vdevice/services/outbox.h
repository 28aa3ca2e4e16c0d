// SPDX-License-Identifier: LGPL-2.1-or-later
// Messages that other threads hand to one service connection, which writes
// them out on its own thread (syslog lines, relayed notifications): a
// bounded queue and a descriptor that becomes readable when it has some.
#ifndef LUMAFEX_VDEVICE_SERVICES_OUTBOX_H
#define LUMAFEX_VDEVICE_SERVICES_OUTBOX_H

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "net/unique_fd.h"

namespace lumafex_vdevice {

class Outbox {
public:
  // A reader that lets more than `capacity` messages pile up is too slow
  // to keep: the queue overflows and the connection ends.
  explicit Outbox(std::size_t capacity = 8192);
  bool valid() const { return wake_.valid(); }
  int wake_fd() const { return wake_.get(); }

  void push(std::string message);
  // Takes what is queued; false once the queue has overflowed.
  bool take(std::deque<std::string> *out);

private:
  const std::size_t capacity_;
  UniqueFd wake_;
  std::mutex mutex_;
  std::deque<std::string> messages_;
  bool overflowed_ = false;
};

// Waits until `fd` has input (or has closed) or `outbox` has messages.
// False when the wait itself fails.
struct OutboxWait {
  bool input = false;
  bool messages = false;
};
bool wait_for_input_or_messages(int fd, const Outbox &outbox,
                                OutboxWait *result);

// Writes what `outbox` holds to `fd`, in order. False when a write fails or
// the queue has overflowed: the connection should then end.
bool write_queued(int fd, Outbox &outbox);

// Writes what `outbox` gets to `fd` as it comes, until the client closes
// (what it sends meanwhile is dropped), a write fails or the queue
// overflows: the form of a log stream.
void stream_until_closed(int fd, Outbox &outbox);

} // namespace lumafex_vdevice

#endif
