// SPDX-License-Identifier: LGPL-2.1-or-later
// The protocol's floor on this machine: the same framing as AFC over a
// UNIX socket to a server that answers from memory, one request at a time,
// with no file system and no library on either side. Nothing over this
// path can be faster than these loops.
#ifndef LUMAFEX_BENCH_FLOOR_H
#define LUMAFEX_BENCH_FLOOR_H

#include <string>
#include <vector>

#include "bench_child.h"
#include "page_buffer.h"

namespace lumafex_bench {

// The server's program: listens on `socket_path`, prints "ready", serves
// one connection after another until standard input says "quit" or ends.
int run_floor_server(const std::string &socket_path);

// That server as a child of this benchmark, started on `socket_path` and
// ready to take a FloorClient; stopped when this goes away.
class FloorServer {
public:
  explicit FloorServer(const std::string &socket_path);
  ChildProcess &process() { return process_; }

private:
  ChildProcess process_;
};

class FloorClient {
public:
  explicit FloorClient(const std::string &socket_path);
  ~FloorClient();
  FloorClient(const FloorClient &) = delete;
  FloorClient &operator=(const FloorClient &) = delete;

  // Each returns the seconds the loop took.
  // `bytes` / 131072 small requests, each answered by 131072 bytes.
  double download(long long bytes);
  // `bytes` / 131072 requests carrying 131072 bytes, each answered by a
  // status.
  double upload(long long bytes);
  // `count` requests of a path answered by a file-information-sized reply.
  double round_trips(long long count);

private:
  // Sends the request header in request_ followed by `payload` bytes of
  // payload_, and reads the whole reply (at least `reply_data` bytes of
  // data after its header).
  void exchange(size_t request_header, size_t payload, size_t reply_data);

  int fd_ = -1;
  char request_[256] = {};
  PageBuffer reply_;
  PageBuffer payload_;
};

} // namespace lumafex_bench

#endif
