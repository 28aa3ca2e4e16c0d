// SPDX-License-Identifier: LGPL-2.1-or-later
// A small synchronous AFC client for the tests: one request, one reply.
#ifndef LUMAFEX_TESTS_VDEVICE_AFC_AFC_TEST_CLIENT_H
#define LUMAFEX_TESTS_VDEVICE_AFC_AFC_TEST_CLIENT_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumafex_vdevice_afc_test {

struct Reply {
  std::uint64_t operation = 0;
  std::uint64_t packet_num = 0;
  std::string header_data;
  std::string payload;

  // Header data and payload together: a reply may put its data in either.
  std::string body() const { return header_data + payload; }
  // The leading u64 of a STATUS, FILE_OPEN_RES or FILE_TELL_RES reply.
  std::uint64_t value() const;
  // The NUL-terminated strings of a DATA reply.
  std::vector<std::string> strings() const;
};

// Field encoders for request header data.
std::string u64(std::uint64_t value);
std::string str(std::string_view text); // with its NUL

// Answers from the typed helpers: a status other than 0, or the value.
template <typename T> struct Result {
  std::uint64_t status = 0;
  T value{};
  bool ok() const { return status == 0; }
};

// Marks a call whose connection broke (no complete reply).
constexpr std::uint64_t kNoReply = ~0ull;

class Client {
public:
  // Does not own `fd`. Replies that take longer than `timeout_ms` count as
  // missing, so a broken server fails a test instead of hanging it.
  explicit Client(int fd, int timeout_ms = 10000);

  bool send(std::uint64_t operation, std::string_view header_data,
            std::string_view payload = {});
  bool send_raw(std::string_view bytes);
  std::optional<Reply> receive();
  std::optional<Reply> call(std::uint64_t operation,
                            std::string_view header_data,
                            std::string_view payload = {});
  std::uint64_t last_packet_num() const { return packet_num_; }

  // STATUS-answered requests: the status, or kNoReply.
  std::uint64_t status_of(std::uint64_t operation, std::string_view header_data,
                          std::string_view payload = {});

  Result<std::vector<std::pair<std::string, std::string>>>
  file_info(std::string_view path);
  Result<std::vector<std::string>> list(std::string_view path);
  Result<std::uint64_t> open(std::string_view path, std::uint64_t mode);
  Result<std::string> read(std::uint64_t handle, std::uint64_t length);
  // Reads until an empty DATA reply.
  Result<std::string> read_all(std::uint64_t handle);
  std::uint64_t write(std::uint64_t handle, std::string_view data);
  std::uint64_t seek(std::uint64_t handle, std::uint64_t whence,
                     std::int64_t offset);
  Result<std::uint64_t> tell(std::uint64_t handle);
  std::uint64_t close(std::uint64_t handle);
  std::uint64_t remove(std::string_view path);
  std::uint64_t make_dir(std::string_view path);
  std::uint64_t rename(std::string_view from, std::string_view to);

  // Whole-file helpers: open, move every byte, close.
  Result<std::string> get(std::string_view path);
  std::uint64_t put(std::string_view path, std::string_view data);

private:
  int fd_;
  std::uint64_t packet_num_ = 0;
};

// Key/value pairs of a DATA reply as a map.
std::map<std::string, std::string>
as_map(const std::vector<std::pair<std::string, std::string>> &pairs);

} // namespace lumafex_vdevice_afc_test

#endif
