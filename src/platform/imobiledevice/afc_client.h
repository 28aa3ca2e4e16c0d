// SPDX-License-Identifier: LGPL-2.1-or-later
// The AFC protocol over a service connection's socket, spoken by this back
// end itself rather than through libimobiledevice's AFC client: a started
// service accepts one connection, which AMDeviceSecureStartService has made
// before AFCConnectionOpen sees it, and libimobiledevice offers no public
// way to put its AFC client on a connection that is already open. Doing the
// I/O here also gives every request a deadline of its own, which holds on
// every version of the libraries underneath.
//
// Each request is sent whole and its reply read whole within
// kIoTimeoutSeconds (io_guard.h), or it fails with status 30. Requests may
// be sent before the replies of earlier ones are read (send_*, *_result);
// the plain calls send one and wait for its reply. A request that failed
// that way, or whose reply could not be read, leaves the stream out of
// step: the socket is shut down and every later request fails at once with
// 30.
//
// Statuses are AFC's: 0, the device's own status (8 not found, ...), 13 a
// listing or file information larger than a phone sends (below), 30 the
// link failed or the reply did not come in time, 31 out of memory, 32 the
// reply was too short, 33 a directory to be removed is not empty (the
// device says 1). These are the numbers libimobiledevice's AFC client uses,
// which hosts see through the file functions.
//
// What a device's replies may cost, whatever it sends. A phone's file
// information (and its file system's) is a few hundred bytes, and its
// listings grow with the names of one folder. A reply is kept only within
// these bounds, and its texts cost one pointer each besides:
//   - file information and the file system's figures: kAfcMostInfoBytes;
//   - a listing: kAfcMostListingBytes, and kAfcMostTexts names.
// A larger reply is read and dropped as it comes (up to 64 MiB; past that
// the connection ends, as for any reply that cannot be trusted) and its
// request alone fails with 13, so the call that asked fails and writes
// nothing, and the connection goes on. A reply to a read holds at most
// what was asked, plus a status's few bytes.
#ifndef LUMAFEX_PLATFORM_IMOBILEDEVICE_AFC_CLIENT_H
#define LUMAFEX_PLATFORM_IMOBILEDEVICE_AFC_CLIENT_H

#include <stddef.h>
#include <stdint.h>
#include <sys/uio.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace lumafex::imobiledevice {

constexpr int32_t kAfcInvalidArgument = 7;
constexpr int32_t kAfcTooMuchData = 13;
constexpr int32_t kAfcLinkFailed = 30;
constexpr int32_t kAfcOutOfMemory = 31;
constexpr int32_t kAfcShortReply = 32;
constexpr int32_t kAfcDirectoryNotEmpty = 33;
// Not a status any caller above the requests in flight sees: the reply
// came while replies were out of order, so nothing ties it to its request
// (see out_of_order()). Above any status a device can give (status_of).
constexpr int32_t kAfcUntrustedReply = 0x10000;

constexpr size_t kAfcMostInfoBytes = 8192;
constexpr size_t kAfcMostListingBytes = 16u << 20;
constexpr size_t kAfcMostTexts = 1u << 20;

// A list of NUL-terminated texts from a reply (a listing, or the key/value
// pairs of file information), in the device's order.
struct AfcTexts {
  std::vector<char> bytes;
  std::vector<char *> items; // point into bytes
};

// A reply as it came: its kind, the data of its header part, and its
// payload.
struct AfcReply {
  uint64_t operation = 0;
  std::vector<char> header_data;
  std::vector<char> payload;
  // When set, the payload is received straight into this buffer instead
  // (at most `into_capacity` bytes; more counts as a broken link).
  char *into = nullptr;
  size_t into_capacity = 0;
  size_t into_length = 0;
};

class AfcClient {
public:
  // Speaks over `fd`, which stays the caller's.
  explicit AfcClient(int fd) : fd_(fd) {}
  AfcClient(const AfcClient &) = delete;
  AfcClient &operator=(const AfcClient &) = delete;

  int32_t open_file(const char *path, uint64_t mode, uint64_t *handle);
  // Reads at most `wanted` bytes; *delivered is 0 at the end of the file.
  int32_t read_file(uint64_t handle, void *buffer, uint32_t wanted,
                    uint32_t *delivered);
  int32_t write_file(uint64_t handle, const void *data, uint32_t length);
  int32_t close_file(uint64_t handle);
  int32_t seek_file(uint64_t handle, uint64_t offset);
  int32_t file_info(const char *path, AfcTexts *pairs);
  // The file system's figures: Model, FSTotalBytes, FSFreeBytes,
  // FSBlockSize, as key/value pairs.
  int32_t device_info(AfcTexts *pairs);
  int32_t read_directory(const char *path, AfcTexts *names);
  int32_t make_directory(const char *path);
  int32_t remove_path(const char *path);
  // A file, or a directory with everything in it, in one request (the
  // device walks the tree itself); a device without the operation answers
  // 6 (unknown request) or 15 (not supported).
  int32_t remove_path_and_contents(const char *path);
  int32_t rename_path(const char *from, const char *to);
  // Sets the modification time of `path`, in nanoseconds since the epoch.
  int32_t set_file_time(const char *path, uint64_t nanoseconds);

  // Requests in flight. The device answers them in the order sent; each
  // reply is matched to its request by packet number, and kept until its
  // request is waited for. Each request has its own deadline: its reply
  // must come within kIoTimeoutSeconds of the request, or of the reply
  // before it if that came later.
  //
  // The ticket of a request sent whole, or 0 when the link failed.
  uint64_t send_open(const char *path, uint64_t mode);
  uint64_t send_read(uint64_t handle, uint32_t wanted);
  uint64_t send_write(uint64_t handle, const void *data, uint32_t length);
  uint64_t send_close(uint64_t handle);
  uint64_t send_file_info(const char *path);
  uint64_t send_read_directory(const char *path);
  uint64_t send_make_directory(const char *path);
  // The results of those requests, each taken once.
  int32_t open_result(uint64_t ticket, uint64_t *handle);
  // While the reply of a read is waited for, `meanwhile` (if set) runs
  // after each other reply that comes first: the caller may send more
  // requests then, so that the link is not left idle while it waits.
  int32_t read_result(uint64_t ticket, void *buffer, uint32_t capacity,
                      uint32_t *delivered,
                      const std::function<void()> &meanwhile = nullptr);
  int32_t status_result(uint64_t ticket);                     // write, close
  int32_t file_info_result(uint64_t ticket, AfcTexts *pairs); // or listing
  // The reply of `ticket` is read and dropped when it comes.
  void discard(uint64_t ticket);
  // Requests sent while a Batch is open leave together, in one write, when
  // it closes (or when a reply is waited for): the device finds them all
  // there at once, and the link carries them in one go.
  class Batch {
  public:
    explicit Batch(AfcClient &client)
        : client_(client), outer_(client.batching_) {
      client_.batching_ = true;
    }
    ~Batch() {
      client_.flush_batch();
      client_.batching_ = outer_;
    }
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

  private:
    AfcClient &client_;
    const bool outer_; // a batch opened around this one
  };

  // What the link has shown so far, for sizing what is kept in flight: the
  // shortest time a request sent alone took to be answered, and the bytes
  // per second large requests and replies moved while others waited
  // behind them (0 until measured).
  double round_trip_seconds() const { return round_trip_seconds_; }
  double bytes_per_second() const {
    return busy_seconds_ > 0 ? busy_bytes_ / busy_seconds_ : 0;
  }

  // Whether a request sent before now still has its reply to come.
  bool awaiting_replies() const {
    for (const InFlight &request : in_flight_)
      if (!request.received)
        return true;
    return false;
  }
  // Waits until every request sent has its reply here, so that the next
  // one goes out alone.
  int32_t settle();
  // Whether the reply of `ticket` is here, reading what has come meanwhile
  // without waiting for more.
  bool has_reply(uint64_t ticket);
  // Replies have come in another order than their requests. The packet
  // number is all that ties a reply to its request, and a device that
  // answered a later request first, or numbered its replies wrongly, gives
  // replies that the numbers cannot place: every request then in flight
  // (answered or not, but not yet taken) gets kAfcUntrustedReply from its
  // *_result, after what came for it (an open's handle). The caller keeps
  // one request at a time from then on.
  bool out_of_order() const { return out_of_order_; }
  // The first failing status among the replies that came untrusted, or 0
  // when every one of them succeeded. A request that cannot be asked again
  // (a write, the close of a file written) takes this: when replies only
  // traded places, none of them failed unless one of these says so.
  int32_t untrusted_failure() const { return untrusted_failure_; }
  // The handles of files opened that came in untrusted replies, whichever
  // request they went to: the caller closes them. Taken once.
  std::vector<uint64_t> take_untrusted_handles() {
    return std::move(untrusted_handles_);
  }

private:
  using Reply = AfcReply;
  using Clock = std::chrono::steady_clock;

  struct InFlight {
    uint64_t number = 0;
    Clock::time_point deadline;
    uint64_t operation = 0;
    size_t reply_limit = 0;
    bool received = false;
    bool discard = false;
    bool went_straight = false; // its payload went into the waiter's buffer
    bool untrusted = false;     // in flight when replies came out of order
    Clock::time_point sent_at;
    bool sent_alone = false; // no other reply was to come then
    size_t bytes = 0;        // the request whole
    int32_t status = 0;      // of the reply's arrival: 0, or kOpHeaderInvalid
    Reply reply;
  };

  // Sends one request and returns its ticket, or 0 when the link failed.
  uint64_t send_request(uint64_t operation,
                        const std::vector<char> &header_data,
                        const void *payload, size_t payload_length,
                        size_t reply_limit);
  // Waits for the reply to `ticket` and hands it over. With `reply->into`
  // set, a payload not yet read goes straight there.
  int32_t wait_reply(uint64_t ticket, Reply *reply,
                     const std::function<void()> &meanwhile = nullptr);
  // Reads the next reply off the socket into the request it answers; the
  // payload of `direct_ticket`'s reply goes into `direct`.
  int32_t receive_next(uint64_t direct_ticket, Reply *direct);
  bool send_all(::iovec *parts, int count, Clock::time_point deadline);
  InFlight *find(uint64_t ticket);
  // Sends what the open batch holds; false when the link failed.
  bool flush_batch();
  void erase(uint64_t ticket);

  // Sends one request and reads its reply. `reply_limit` bounds the reply's
  // size; a larger one counts as a broken link.
  int32_t exchange(uint64_t operation, const std::vector<char> &header_data,
                   const void *payload, size_t payload_length,
                   size_t reply_limit, Reply *reply);
  int32_t fail_link();
  // Every request in flight is untrusted from now on.
  void distrust_in_flight();
  // Keeps the first failure an untrusted reply gives.
  void note_untrusted(const InFlight &request);
  // Takes the round trip and the rate from a reply of `bytes` to `request`.
  void note_timing(const InFlight &request, size_t bytes);
  // A STATUS reply's code, or `otherwise` for any other reply.
  static int32_t status_of(const Reply &reply, int32_t otherwise);
  static int32_t open_reply(const Reply &reply, uint64_t *handle);
  static int32_t texts_reply(Reply &reply, AfcTexts *texts);
  static int32_t read_reply(const Reply &reply, void *buffer, uint32_t wanted,
                            uint32_t *delivered, bool *overflow);
  int32_t path_request(uint64_t operation, const char *path, size_t limit,
                       Reply *reply);
  uint64_t send_path_request(uint64_t operation, const char *path,
                             size_t reply_limit);
  // `path` may be null for a request that names none.
  int32_t texts_request(uint64_t operation, const char *path, size_t limit,
                        AfcTexts *texts);

  const int fd_;
  uint64_t packet_number_ = 0;
  bool failed_ = false;
  bool out_of_order_ = false;
  int32_t untrusted_failure_ = 0;
  std::vector<uint64_t> untrusted_handles_;
  bool batching_ = false;
  std::vector<char> batch_;
  Clock::time_point batch_deadline_{};
  std::deque<InFlight> in_flight_; // in the order sent
  Clock::time_point last_reply_at_{};
  double round_trip_seconds_ = 0;
  double busy_bytes_ = 0;
  double busy_seconds_ = 0;
};

} // namespace lumafex::imobiledevice

#endif
