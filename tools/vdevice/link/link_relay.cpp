// SPDX-License-Identifier: LGPL-2.1-or-later
#include "link_relay.h"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "net/socket_io.h"
#include "net/unique_fd.h"

namespace lumafex_vdevice {

namespace {

// Bytes read from a side at a time, and the most the link holds before the
// sender has to wait, as a phone's USB buffers make it wait.
constexpr std::size_t kReadSize = 64u << 10;
constexpr std::size_t kMaxInFlight = 8u << 20;

// The latencies are a few hundred microseconds; the kernel's default timer
// slack (50 us) would add a good part of that to every wait.
void tighten_timer_slack() { ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0); }

} // namespace

// One direction: a reader that stamps each chunk with the time the link
// delivers it, and a writer that hands it on no earlier.
class TimedPipe {
public:
  TimedPipe(int from, int to, std::int64_t latency_us,
            std::int64_t bytes_per_second)
      : from_(from), to_(to), schedule_(latency_us, bytes_per_second),
        reader_([this] { read_side(); }), writer_([this] { write_side(); }) {}
  ~TimedPipe() { join(); }

  void join() {
    if (reader_.joinable())
      reader_.join();
    if (writer_.joinable())
      writer_.join();
  }

private:
  struct Chunk {
    LinkDirection::Clock::time_point due;
    std::vector<char> bytes;
  };

  void read_side() {
    for (;;) {
      std::vector<char> bytes(kReadSize);
      ssize_t got = ::read(from_, bytes.data(), bytes.size());
      if (got < 0 && errno == EINTR)
        continue;
      std::unique_lock<std::mutex> lock(mutex_);
      if (got <= 0 || failed_) {
        ended_ = true;
        changed_.notify_all();
        return;
      }
      bytes.resize(static_cast<std::size_t>(got));
      auto due = schedule_.delivery(LinkDirection::Clock::now(), bytes.size());
      in_flight_ += bytes.size();
      queue_.push_back({due, std::move(bytes)});
      changed_.notify_all();
      changed_.wait(lock,
                    [this] { return in_flight_ < kMaxInFlight || failed_; });
    }
  }

  void write_side() {
    tighten_timer_slack();
    for (;;) {
      Chunk chunk;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !queue_.empty() || ended_; });
        if (queue_.empty())
          break;
        chunk = std::move(queue_.front());
        queue_.pop_front();
      }
      std::this_thread::sleep_until(chunk.due);
      // Sent by one side already: a freeze of the device does not hold it.
      bool sent = deliver_all(to_, chunk.bytes.data(), chunk.bytes.size()) ==
                  IoResult::ok;
      std::lock_guard<std::mutex> lock(mutex_);
      in_flight_ -= chunk.bytes.size();
      changed_.notify_all();
      if (!sent) {
        // The receiver has gone: the sender must learn it too.
        failed_ = true;
        ::shutdown(from_, SHUT_RDWR);
        return;
      }
    }
    ::shutdown(to_, SHUT_WR);
  }

  const int from_;
  const int to_;
  LinkDirection schedule_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk> queue_;
  std::size_t in_flight_ = 0;
  bool ended_ = false;  // the reader is done
  bool failed_ = false; // the writer could not deliver
  std::thread reader_;  // last: they start once the rest is in place
  std::thread writer_;
};

LinkRelay::LinkRelay(int host_fd, int device_fd, const LinkTiming &timing)
    : host_fd_(host_fd), to_device_(std::make_unique<TimedPipe>(
                             host_fd, device_fd, timing.latency_us,
                             timing.to_device_bytes_per_second)),
      from_device_(
          std::make_unique<TimedPipe>(device_fd, host_fd, timing.latency_us,
                                      timing.from_device_bytes_per_second)) {}

LinkRelay::~LinkRelay() { finish(); }

void LinkRelay::finish() {
  if (finished_)
    return;
  finished_ = true;
  // What the service said before it ended still reaches the host; then
  // the host's connection ends, as it does when a service closes it.
  from_device_->join();
  ::shutdown(host_fd_, SHUT_RDWR);
  to_device_->join();
}

void serve_through_link(int host_fd, const LinkTiming &timing,
                        const std::function<void(int)> &serve) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return;
  UniqueFd relay_end(ends[0]);
  UniqueFd service_end(ends[1]);
  LinkRelay relay(host_fd, relay_end.get(), timing);
  serve(service_end.get());
  ::shutdown(service_end.get(), SHUT_RDWR);
  relay.finish();
}

} // namespace lumafex_vdevice
