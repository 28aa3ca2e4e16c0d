// The AFC protocol over a service connection's socket, spoken by this back
// end itself rather than through libimobiledevice's AFC client: a started
// service accepts one connection, which AMDeviceSecureStartService has made
// before AFCConnectionOpen sees it, and libimobiledevice offers no public
// way to put its AFC client on a connection that is already open. Doing the
// I/O here also gives every request a deadline of its own, which holds on
// every version of the libraries underneath.
//
// One request at a time: each is sent whole and its reply read whole
// within kIoTimeoutSeconds (io_guard.h), or it fails with status 30. A
// request that failed that way, or whose reply could not be read, leaves
// the stream out of step: the socket is shut down and every later request
// fails at once with 30.
//
// Statuses are AFC's: 0, the device's own status (8 not found, ...), 30 the
// link failed or the reply did not come in time, 31 out of memory, 32 the
// reply was too short, 33 a directory to be removed is not empty (the
// device says 1). These are the numbers libimobiledevice's AFC client uses,
// which hosts see through the file functions.
#ifndef LUMAFEX_PLATFORM_IMOBILEDEVICE_AFC_CLIENT_H
#define LUMAFEX_PLATFORM_IMOBILEDEVICE_AFC_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace lumafex::imobiledevice {

constexpr int32_t kAfcInvalidArgument = 7;
constexpr int32_t kAfcLinkFailed = 30;
constexpr int32_t kAfcOutOfMemory = 31;
constexpr int32_t kAfcShortReply = 32;
constexpr int32_t kAfcDirectoryNotEmpty = 33;

// A list of NUL-terminated texts from a reply (a listing, or the key/value
// pairs of file information), in the device's order.
struct AfcTexts {
  std::vector<char> bytes;
  std::vector<char *> items; // point into bytes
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
  int32_t file_info(const char *path, AfcTexts *pairs);
  // The file system's figures: Model, FSTotalBytes, FSFreeBytes,
  // FSBlockSize, as key/value pairs.
  int32_t device_info(AfcTexts *pairs);
  int32_t read_directory(const char *path, AfcTexts *names);
  int32_t make_directory(const char *path);
  int32_t remove_path(const char *path);
  int32_t rename_path(const char *from, const char *to);

private:
  struct Reply {
    uint64_t operation = 0;
    std::vector<char> header_data;
    std::vector<char> payload;
    // When set, the payload of a DATA reply is received straight into this
    // buffer instead (at most `into_capacity` bytes; more counts as a
    // broken link).
    char *into = nullptr;
    size_t into_capacity = 0;
    size_t into_length = 0;
  };

  // Sends one request and reads its reply. `reply_limit` bounds the reply's
  // size; a larger one counts as a broken link.
  int32_t exchange(uint64_t operation, const std::vector<char> &header_data,
                   const void *payload, size_t payload_length,
                   size_t reply_limit, Reply *reply);
  int32_t fail_link();
  // A STATUS reply's code, or `otherwise` for any other reply.
  static int32_t status_of(const Reply &reply, int32_t otherwise);
  int32_t path_request(uint64_t operation, const char *path, size_t limit,
                       Reply *reply);
  // `path` may be null for a request that names none.
  int32_t texts_request(uint64_t operation, const char *path, AfcTexts *texts);

  const int fd_;
  uint64_t packet_number_ = 0;
  bool failed_ = false;
};

} // namespace lumafex::imobiledevice

#endif
