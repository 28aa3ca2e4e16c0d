// SPDX-License-Identifier: LGPL-2.1-or-later
// One AFC connection: reads requests, answers them in order, and applies
// the configured faults. Private to the AFC service.
#ifndef LUMAFEX_VDEVICE_AFC_AFC_SESSION_H
#define LUMAFEX_VDEVICE_AFC_AFC_SESSION_H

#include "afc_protocol.h"
#include "afc_service.h"
#include "confined_root.h"
#include "net/unique_fd.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lumafex_vdevice::afc {

class AfcSession {
public:
  AfcSession(int fd, const std::filesystem::path &root, const AfcFaults &faults,
             const AfcIdentity &identity);

  // Serves requests until the connection ends. Does not close the socket.
  void run();

  // The requests all sessions have read.
  static std::uint64_t served();

private:
  enum class Next { carry_on, hang_up };

  Next serve_one();
  Next dispatch(const Request &request);
  void read_until_closed();
  void wait_until_closed_unread();
  bool drain(std::uint64_t length);
  char *file_buffer(std::size_t wanted);

  Next reply(std::uint64_t operation, const void *header_data,
             std::size_t header_data_length, const void *payload,
             std::size_t payload_length);
  Next reply_status(std::uint64_t code);
  Next send_held_reply();
  // Whether this reply is kept back (reorder-replies, trade-reply-numbers).
  bool holds_reply() const {
    const bool trades_this = faults_.trade_reply_numbers &&
                             (faults_.trade_operation == 0 ||
                              faults_.trade_operation == header_.operation);
    return (faults_.reorder_replies || trades_this) && held_reply_.empty() &&
           next_in_flight_;
  }
  // trade-reply-numbers: whether this reply goes out with the one kept.
  bool trades_reply() const {
    return faults_.trade_reply_numbers && !held_reply_.empty() &&
           held_operation_ == header_.operation;
  }
  // Keeps the reply `whole` back, or sends it traded with the one kept
  // (only when holds_reply() or trades_reply()).
  Next hold_or_trade(std::vector<char> whole);
  Next reply_value(std::uint64_t operation, std::uint64_t value);
  Next reply_data(const void *data, std::size_t length);
  Next reply_errno(int error, std::uint64_t fallback);

  // Path operations.
  Next get_file_info(const Request &request);
  Next read_directory(const Request &request);
  Next get_device_info();
  Next make_directory(const Request &request);
  Next remove_path(const Request &request, bool with_contents);
  Next rename_path(const Request &request);
  Next make_link(const Request &request);
  Next set_file_modified_time(const Request &request);
  Next truncate_path(const Request &request);

  // Operations on open files.
  Next file_open(const Request &request);
  Next file_read(const Request &request);
  // A DATA reply of `total` bytes whose first `in_buffer` are in buffer_;
  // the rest is read from `fd` as it goes out.
  Next send_file_data(int fd, std::size_t in_buffer, std::uint64_t total);
  Next file_write(const Request &request);
  // write(2) of file data, within the room full-after-bytes leaves.
  int write_within_room(int fd, const char *from, std::size_t length);
  Next file_seek(const Request &request);
  Next file_tell(const Request &request);
  Next file_close(const Request &request);
  Next file_set_size(const Request &request);
  Next file_lock(const Request &request);
  int handle_fd(std::uint64_t handle) const;

  bool dropping() const { return faults_.drop_after_bytes >= 0; }
  std::uint64_t drop_budget() const;

  int socket_;
  ConfinedRoot root_;
  const AfcFaults &faults_;
  const AfcIdentity identity_;

  PacketHeader header_;
  std::vector<char> header_data_; // one spare byte for a terminating NUL
  std::vector<char> buffer_;      // file data, kept between requests
  std::string text_;              // listings and key/value replies

  std::map<std::uint64_t, UniqueFd> files_;
  std::uint64_t next_handle_ = 1;

  // Whether a request is already waiting on the socket, without waiting.
  bool request_waiting() const;
  bool watches_in_flight() const {
    return faults_.refuse_in_flight || faults_.reorder_replies ||
           faults_.trade_reply_numbers;
  }

  bool next_in_flight_ = false; // the next request came before this reply
  // reorder-replies: sent after the next one; trade-reply-numbers: before
  // it, with its number
  std::vector<char> held_reply_;
  std::uint64_t held_operation_ = 0; // of the request it answers

  std::int64_t requests_ = 0;
  std::uint64_t file_bytes_ = 0;    // file data moved, both ways
  std::uint64_t written_bytes_ = 0; // file data written, for full-after-bytes
};

} // namespace lumafex_vdevice::afc

#endif
