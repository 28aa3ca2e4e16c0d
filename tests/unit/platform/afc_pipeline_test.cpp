// SPDX-License-Identifier: LGPL-2.1-or-later
// Requests in flight on one AFC connection, against the virtual device's
// own AFC service on a socket pair: what comes back is what one request at
// a time gives, with a device that takes requests in flight, one that
// refuses them, one that answers them out of order, and one that numbers
// its replies wrongly (whose replies out of order may be of other requests
// than their numbers say), and a scripted one for the statuses of writes
// whose replies came out of order; and nothing opened ahead stays open.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "MobileDevice.h"
#include "afc/afc_service.h"
#include "afc_client.h"
#include "afc_pipeline.h"

namespace lumafex::imobiledevice {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRequest = 1u << 20;
// AFC's modes on the wire: the pipeline passes them through.
constexpr uint64_t kReadOnly = 1;

// Bytes that differ from one request's worth to the next, so that data
// in the wrong place shows.
std::vector<char> pattern(size_t size, unsigned seed) {
  std::vector<char> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 2654435761u + seed * 40503u) >> 24);
  return bytes;
}

void write_local(const fs::path &path, const std::vector<char> &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<char> read_local(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in),
                           std::istreambuf_iterator<char>());
}

struct Behaviour {
  const char *name;
  bool refuse_in_flight;
  bool reorder_replies;
  bool trade_reply_numbers;
  bool falls_back;
};

const Behaviour kBehaviours[] = {
    {"takes requests in flight", false, false, false, false},
    {"refuses requests in flight", true, false, false, true},
    {"answers them out of order", false, true, false, true},
    {"trades their packet numbers", false, false, true, true},
};

// The device's AFC service over `root`, served on a thread of its own.
class Device {
public:
  explicit Device(const Behaviour &behaviour) : Device(faults_of(behaviour)) {}
  explicit Device(const lumafex_vdevice::AfcFaults &faults) : faults_(faults) {
    char name[] = "/tmp/lumafex-pipeline-XXXXXX";
    root_ = mkdtemp(name);
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    host_ = ends[0];
    server_ = std::thread([this, fd = ends[1]] {
      lumafex_vdevice::serve_afc(fd, root_, faults_);
    });
  }
  ~Device() {
    shutdown(host_, SHUT_RDWR);
    server_.join();
    close(host_);
    fs::remove_all(root_);
  }
  int host() const { return host_; }
  const fs::path &root() const { return root_; }

  // Files of the root the device's service holds open now.
  int open_files() const {
    int count = 0;
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      fs::path target = fs::read_symlink(entry.path(), error);
      if (!error && target.string().rfind(root_.string() + "/", 0) == 0)
        ++count;
    }
    return count;
  }

private:
  static lumafex_vdevice::AfcFaults faults_of(const Behaviour &behaviour) {
    lumafex_vdevice::AfcFaults faults;
    faults.refuse_in_flight = behaviour.refuse_in_flight;
    faults.reorder_replies = behaviour.reorder_replies;
    faults.trade_reply_numbers = behaviour.trade_reply_numbers;
    return faults;
  }

  lumafex_vdevice::AfcFaults faults_;
  fs::path root_;
  int host_ = -1;
  std::thread server_;
};

// Reads `path` whole as a download does: its information, then reads of
// kRequest bytes (one more than what is left at the end), then the close.
int32_t download(AfcPipeline &pipeline, const char *path,
                 std::vector<char> *bytes) {
  AfcTexts info;
  int32_t status = pipeline.file_info(path, &info);
  if (status != 0)
    return status;
  const int64_t size = regular_file_size(info);
  uint64_t handle = 0;
  status = pipeline.open_file(path, kReadOnly, &handle);
  if (status != 0)
    return status;
  bytes->assign(static_cast<size_t>(size), 0);
  int64_t done = 0;
  while (done < size && status == 0) {
    const int64_t left = size - done;
    uint32_t wanted =
        left < kRequest ? static_cast<uint32_t>(left) + 1 : kRequest;
    std::vector<char> chunk(wanted);
    uint32_t got = 0;
    status = pipeline.read_file(handle, chunk.data(), wanted, &got);
    if (status == 0 && (got == 0 || got > left))
      status = -1;
    if (status == 0)
      std::copy(chunk.begin(), chunk.begin() + got, bytes->begin() + done);
    done += got;
  }
  const int32_t closed = pipeline.close_file(handle);
  return status != 0 ? status : closed;
}

TEST(AfcPipeline, AFileReadAheadComesWholeAndInOrderWhateverTheDevice) {
  for (const Behaviour &behaviour : kBehaviours) {
    SCOPED_TRACE(behaviour.name);
    Device device(behaviour);
    const std::vector<char> content = pattern(5 * kRequest + 123, 1);
    write_local(device.root() / "big", content);
    AfcClient client(device.host());
    AfcPipeline pipeline(client);
    const uint64_t before = lumafex_vdevice::afc_requests_served();

    std::vector<char> got;
    ASSERT_EQ(download(pipeline, "/big", &got), 0);
    EXPECT_TRUE(got == content);
    EXPECT_EQ(pipeline.one_at_a_time(), behaviour.falls_back);
    if (!behaviour.falls_back) {
      // Information, open, six reads, close: reading ahead stops at the
      // size the information gave. (The close is not waited for; a request
      // answered after it shows that the device has read it.)
      AfcTexts info;
      ASSERT_EQ(client.file_info("/big", &info), 0);
      EXPECT_EQ(lumafex_vdevice::afc_requests_served() - before, 9u + 1u);
    }
    // A second file on the same connection still comes whole.
    const std::vector<char> small = pattern(3 * kRequest, 2);
    write_local(device.root() / "small", small);
    ASSERT_EQ(download(pipeline, "/small", &got), 0);
    EXPECT_TRUE(got == small);
  }
}

TEST(AfcPipeline, WritesBackToBackArriveWholeAndAFailureIsTheResult) {
  for (const Behaviour &behaviour : kBehaviours) {
    SCOPED_TRACE(behaviour.name);
    Device device(behaviour);
    AfcClient client(device.host());
    AfcPipeline pipeline(client);
    const std::vector<char> content = pattern(4 * kRequest + 77, 3);
    // Whether a write reaches the device before it has answered the one
    // ahead depends on how fast the device takes it, so a device that
    // refuses writes in flight may or may not fail this copy; if it does,
    // the first refusal is the result, and the next copy, one request at
    // a time, arrives whole.
    int32_t result = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
      uint64_t handle = 0;
      ASSERT_EQ(pipeline.open_file("/up", kAFCModeWrite, &handle), 0);
      for (size_t at = 0; at < content.size() && result == 0; at += kRequest) {
        const uint32_t length = static_cast<uint32_t>(
            std::min<size_t>(kRequest, content.size() - at));
        result = pipeline.write_file(handle, content.data() + at, length);
      }
      const int32_t closed = pipeline.close_file(handle);
      if (result == 0)
        result = closed;
      if (result == 0 || !behaviour.refuse_in_flight)
        break;
      EXPECT_EQ(result, 17);
      EXPECT_TRUE(pipeline.one_at_a_time());
      result = 0;
    }
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(read_local(device.root() / "up") == content);
  }

  // A device whose writes fail: the first failure is the copy's result, by
  // a later write or by the close, and the connection takes one request at
  // a time from then on.
  lumafex_vdevice::AfcFaults failing;
  failing.op_status[0x10] = 5; // FILE_WRITE: a write error
  Device device(failing);
  AfcClient client(device.host());
  AfcPipeline pipeline(client);
  const std::vector<char> content = pattern(4 * kRequest, 4);
  uint64_t handle = 0;
  ASSERT_EQ(pipeline.open_file("/up", kAFCModeWrite, &handle), 0);
  int32_t first_failure = 0;
  for (size_t at = 0; at < content.size() && first_failure == 0; at += kRequest)
    first_failure = pipeline.write_file(handle, content.data() + at, kRequest);
  const int32_t closed = pipeline.close_file(handle);
  EXPECT_EQ(first_failure != 0 ? first_failure : closed, 5);
  EXPECT_TRUE(pipeline.one_at_a_time());
}

TEST(AfcPipeline, FilesAskedAheadAreTakenInTurnAndTheRestClosed) {
  for (const Behaviour &behaviour : kBehaviours) {
    SCOPED_TRACE(behaviour.name);
    Device device(behaviour);
    fs::create_directory(device.root() / "dir");
    const std::vector<char> a = pattern(40000, 5), b = pattern(2 * kRequest, 6),
                            c = pattern(1, 7);
    write_local(device.root() / "a", a);
    write_local(device.root() / "b", b);
    write_local(device.root() / "c", c);
    write_local(device.root() / "never", pattern(100, 8));
    AfcClient client(device.host());
    AfcPipeline pipeline(client);

    // The walk's order: a, a missing entry, b, a directory, c; "never" is
    // asked ahead and never come to.
    const char *paths[] = {"/a", "/gone", "/b", "/dir", "/c", "/never"};
    pipeline.expect_files(paths, 6, kReadOnly);
    std::vector<char> got;
    ASSERT_EQ(download(pipeline, "/a", &got), 0);
    EXPECT_TRUE(got == a);
    AfcTexts info;
    EXPECT_EQ(pipeline.file_info("/gone", &info), 8);
    ASSERT_EQ(download(pipeline, "/b", &got), 0);
    EXPECT_TRUE(got == b);
    ASSERT_EQ(pipeline.file_info("/dir", &info), 0);
    EXPECT_EQ(regular_file_size(info), -1);
    ASSERT_EQ(download(pipeline, "/c", &got), 0);
    EXPECT_TRUE(got == c);
    pipeline.forget_expected();

    // Once a request after them is answered, the device has closed every
    // file opened ahead.
    ASSERT_EQ(client.file_info("/a", &info), 0);
    EXPECT_EQ(device.open_files(), 0);
    EXPECT_EQ(pipeline.one_at_a_time(), behaviour.falls_back);
  }
}

// A device that did two requests of one kind out of turn, or numbered
// their replies wrongly: each file still comes with its own information,
// its own handle and its own bytes in their order, and nothing opened
// ahead stays open.
TEST(AfcPipeline, RepliesWhoseNumbersTradePlacesAreNeverKept) {
  const struct {
    const char *operation;
    uint64_t code;
  } kTraded[] = {{"reads", 0x0F}, {"opens", 0x0D}, {"information", 0x0A}};
  for (const auto &traded : kTraded) {
    SCOPED_TRACE(traded.operation);
    lumafex_vdevice::AfcFaults faults;
    faults.trade_reply_numbers = true;
    faults.trade_operation = traded.code;
    Device device(faults);
    // Sizes apart, so that information of the other file shows too.
    const std::vector<char> a = pattern(3 * kRequest + 11, 21),
                            b = pattern(2 * kRequest + 5, 22);
    write_local(device.root() / "a", a);
    write_local(device.root() / "b", b);
    AfcClient client(device.host());
    AfcPipeline pipeline(client);

    const char *paths[] = {"/a", "/b"};
    pipeline.expect_files(paths, 2, kReadOnly);
    std::vector<char> got;
    EXPECT_EQ(download(pipeline, "/a", &got), 0);
    EXPECT_TRUE(got == a);
    EXPECT_EQ(download(pipeline, "/b", &got), 0);
    EXPECT_TRUE(got == b);
    pipeline.forget_expected();
    EXPECT_TRUE(pipeline.one_at_a_time());
    AfcTexts info;
    ASSERT_EQ(client.file_info("/a", &info), 0);
    EXPECT_EQ(device.open_files(), 0);
  }
}

// A device on a socket pair that answers as a script says: each reply
// holds the number it is given, so that replies can come out of order.
class ScriptedDevice {
public:
  struct Request {
    uint64_t number = 0;
    uint64_t operation = 0;
  };

  ScriptedDevice() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    host_ = ends[0];
    device_ = ends[1];
  }
  ~ScriptedDevice() {
    close(host_);
    close(device_);
  }
  int host() const { return host_; }

  // The next whole request, or one numbered 0 when the host has gone.
  Request take() {
    unsigned char head[40];
    if (!read_all(head, sizeof head))
      return {};
    std::vector<unsigned char> rest(u64_at(head + 8) - sizeof head);
    if (!read_all(rest.data(), rest.size()))
      return {};
    return {u64_at(head + 24), u64_at(head + 32)};
  }
  void status(uint64_t number, uint64_t code) { reply(number, 0x01, code); }
  void opened(uint64_t number, uint64_t handle) {
    reply(number, 0x0E, handle);
  }
  // Answers every request from now on in order, until the host goes:
  // opens with a handle of their own, everything else with success. Their
  // operations, in order.
  std::vector<uint64_t> answer_the_rest() {
    std::vector<uint64_t> operations;
    uint64_t next_handle = 100;
    for (Request request = take(); request.number != 0; request = take()) {
      operations.push_back(request.operation);
      if (request.operation == 0x0D)
        opened(request.number, next_handle++);
      else
        status(request.number, 0);
    }
    return operations;
  }

private:
  static uint64_t u64_at(const unsigned char *in) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
      value = (value << 8) | in[i];
    return value;
  }
  bool read_all(unsigned char *at, size_t length) {
    while (length > 0) {
      const ssize_t got = read(device_, at, length);
      if (got <= 0)
        return false;
      at += got;
      length -= static_cast<size_t>(got);
    }
    return true;
  }
  // A reply of `operation` whose header part is one number.
  void reply(uint64_t number, uint64_t operation, uint64_t value) {
    unsigned char packet[48] = {'C', 'F', 'A', '6', 'L', 'P', 'A', 'A'};
    const uint64_t fields[] = {sizeof packet, sizeof packet, number,
                               operation, value};
    for (size_t field = 0; field < 5; ++field)
      for (int i = 0; i < 8; ++i)
        packet[8 + 8 * field + i] =
            static_cast<unsigned char>(fields[field] >> (8 * i));
    EXPECT_EQ(write(device_, packet, sizeof packet),
              static_cast<ssize_t>(sizeof packet));
  }

  int host_ = -1;
  int device_ = -1;
};

// A tree upload's file written and closed while the next file's opening is
// in flight, and the device answers the write before that opening: the
// numbers no longer say whose status is whose. A write's bytes cannot be
// sent again, so the file succeeds only if no reply then in flight failed,
// and otherwise takes the first failure among them; what was made ahead is
// removed either way.
TEST(AfcPipeline, AWrittenFileWhoseRepliesCameOutOfOrderTakesTheirFirstFailure) {
  const struct {
    const char *case_name;
    bool next_open_fails;
    int32_t outcome;
  } kCases[] = {{"every reply out of order succeeded", false, 0},
                {"one reply out of order failed", true, 18}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.case_name);
    ScriptedDevice device;
    std::vector<ScriptedDevice::Request> late;
    std::vector<uint64_t> after;
    std::thread device_side([&] {
      const ScriptedDevice::Request open_a = device.take();
      device.opened(open_a.number, 1);
      late = {device.take(), device.take(), device.take()};
      // The opening of /b, the write of /a and its close: the write is
      // answered first.
      device.status(late[1].number, 0);
      if (c.next_open_fails)
        device.status(late[0].number, 18);
      else
        device.opened(late[0].number, 2);
      device.status(late[2].number, 0);
      after = device.answer_the_rest();
    });
    [&] {
      AfcClient client(device.host());
      AfcPipeline pipeline(client);
      const char *paths[] = {"/a", "/b"};
      pipeline.expect_new_files(paths, 2);
      uint64_t handle = 0;
      ASSERT_EQ(pipeline.open_file("/a", kAFCModeWrite, &handle), 0);
      EXPECT_EQ(handle, 1u);
      const std::vector<char> content = pattern(1000, 10);
      ASSERT_EQ(pipeline.write_file(handle, content.data(), 1000), 0);
      bool later = false;
      ASSERT_EQ(pipeline.close_later(handle, &later), 0);
      ASSERT_TRUE(later);
      int32_t outcome = -1;
      ASSERT_TRUE(pipeline.take_outcome(true, &outcome));
      EXPECT_EQ(outcome, c.outcome);
      EXPECT_TRUE(pipeline.one_at_a_time());
      pipeline.forget_new_files();
    }();
    shutdown(device.host(), SHUT_RDWR);
    device_side.join();
    ASSERT_EQ(late.size(), 3u);
    EXPECT_EQ(late[0].operation, 0x0Du); // the opening of /b
    EXPECT_EQ(late[1].operation, 0x10u); // the write of /a
    EXPECT_EQ(late[2].operation, 0x14u); // its close
    // /b, which its opening may have made, is removed.
    EXPECT_NE(std::find(after.begin(), after.end(), 0x08u), after.end());
  }
}

TEST(AfcPipeline, ACancelledWalkLeavesNothingOpen) {
  Device device(kBehaviours[0]);
  for (const char *name : {"a", "b", "c", "d"})
    write_local(device.root() / name, pattern(3 * kRequest, 9));
  AfcClient client(device.host());
  AfcPipeline pipeline(client);
  const char *paths[] = {"/a", "/b", "/c", "/d"};
  pipeline.expect_files(paths, 4, kReadOnly);
  // Stopped in the middle of the first file, with its next read and the
  // next files' requests in flight.
  AfcTexts info;
  ASSERT_EQ(pipeline.file_info("/a", &info), 0);
  uint64_t handle = 0;
  ASSERT_EQ(pipeline.open_file("/a", kReadOnly, &handle), 0);
  std::vector<char> chunk(kRequest);
  uint32_t got = 0;
  ASSERT_EQ(pipeline.read_file(handle, chunk.data(), kRequest, &got), 0);
  EXPECT_EQ(got, kRequest);
  EXPECT_EQ(pipeline.close_file(handle), 0);
  pipeline.forget_expected();
  ASSERT_EQ(client.file_info("/b", &info), 0);
  EXPECT_EQ(device.open_files(), 0);
}

} // namespace
} // namespace lumafex::imobiledevice
