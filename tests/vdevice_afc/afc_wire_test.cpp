// SPDX-License-Identifier: LGPL-2.1-or-later
// Framing, malformed input, connection lifetime and the fault switches.
#include "afc_fixture.h"

#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace lumafex_vdevice_afc_test {
namespace {

std::string raw_header(const char *magic, std::uint64_t entire,
                       std::uint64_t this_length, std::uint64_t packet_num,
                       std::uint64_t operation) {
  return std::string(magic, 8) + u64(entire) + u64(this_length) +
         u64(packet_num) + u64(operation);
}

bool reply_within(int fd, int timeout_ms) {
  pollfd wait{fd, POLLIN, 0};
  return ::poll(&wait, 1, timeout_ms) == 1;
}

TEST_F(AfcTest, RepliesEchoThePacketNumber) {
  for (std::uint64_t number : {0ull, 1ull, 0xDEADBEEFull, ~0ull}) {
    ASSERT_TRUE(client().send_raw(raw_header("CFA6LPAA", 42, 42, number, 0x0A) +
                                  std::string("\0\0", 2)));
    auto reply = client().receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->packet_num, number);
    EXPECT_EQ(reply->operation, 0x02u); // file info of the root
  }
}

TEST_F(AfcTest, UnknownAndUnservedOperationsAnswerNotSupported) {
  for (std::uint64_t operation :
       {0x00ull, 0x01ull, 0x02ull, 0x04ull, 0x0Eull, 0x1Dull, 0x23ull, 0x28ull,
        0x29ull, 0xFFFFFFFFull}) {
    SCOPED_TRACE(operation);
    EXPECT_EQ(client().status_of(operation, str("x"), "payload"), 15u);
  }
  EXPECT_TRUE(client().list("").ok());
}

TEST_F(AfcTest, MissingFieldsAreInvalidArgumentsAndTheStreamGoesOn) {
  struct Case {
    std::uint64_t operation;
    std::string data;
  };
  const Case cases[] = {
      {0x0F, "abcd"},                 // FILE_READ: half a handle
      {0x0F, u64(1)},                 // FILE_READ: no length
      {0x11, u64(1) + u64(0)},        // FILE_SEEK: no offset
      {0x0D, ""},                     // FILE_OPEN: no mode
      {0x1C, u64(2) + "target-only"}, // MAKE_LINK: one unterminated string
      {0x07, "xyz"},                  // TRUNCATE: no size
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.operation);
    EXPECT_EQ(client().status_of(c.operation, c.data), 7u);
  }
  EXPECT_TRUE(client().list("").ok());
}

TEST_F(AfcTest, MalformedHeadersAreAnsweredAndTheConnectionEnds) {
  struct Case {
    const char *name;
    std::string header;
    std::uint64_t status;
  };
  const Case cases[] = {
      {"bad magic", raw_header("CFA6LPAB", 40, 40, 1, 0x0B), 6},
      {"this below a header", raw_header("CFA6LPAA", 40, 39, 1, 0x0B), 2},
      {"zero lengths", raw_header("CFA6LPAA", 0, 0, 1, 0x0B), 2},
      {"entire below this", raw_header("CFA6LPAA", 48, 56, 1, 0x0B), 2},
      {"huge header data", raw_header("CFA6LPAA", ~0ull, 1ull << 62, 1, 0x0A),
       13},
      {"huge payload", raw_header("CFA6LPAA", 1ull << 40, 42, 1, 0x0A), 13},
      {"huge write", raw_header("CFA6LPAA", 48 + (1ull << 30), 48, 1, 0x10),
       13},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Connection fresh(root());
    ASSERT_TRUE(fresh.client().send_raw(c.header));
    auto reply = fresh.client().receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->operation, 0x01u);
    EXPECT_EQ(reply->value(), c.status);
    EXPECT_EQ(reply->packet_num, 1u);
    EXPECT_TRUE(fresh.peer_closed());
    EXPECT_TRUE(fresh.server_finished());
  }
}

TEST_F(AfcTest, TruncatedPacketsEndTheConnectionQuietly) {
  const std::string partials[] = {
      raw_header("CFA6LPAA", 40, 40, 1, 0x0B).substr(0, 20),
      raw_header("CFA6LPAA", 140, 140, 1, 0x0A) + "only-part",
      raw_header("CFA6LPAA", 48 + 100000, 48, 1, 0x10) + u64(1) + "short",
  };
  for (const std::string &partial : partials) {
    Connection fresh(root());
    ASSERT_TRUE(fresh.client().send_raw(partial));
    ::shutdown(fresh.client_fd(), SHUT_WR);
    EXPECT_TRUE(fresh.server_finished());
    EXPECT_TRUE(fresh.peer_closed());
  }
}

TEST_F(AfcTest, ServerReturnsWhenItsSocketIsShutDownEvenMidReply) {
  // Idle, waiting for a request.
  {
    Connection fresh(root());
    EXPECT_FALSE(fresh.server_finished(50));
    fresh.shut_down_server_side();
    EXPECT_TRUE(fresh.server_finished());
  }
  // Blocked writing a reply that nobody reads.
  write_file(root() / "big", std::string(16u << 20, 'b'));
  Connection fresh(root());
  auto opened = fresh.client().open("big", 1);
  ASSERT_TRUE(opened.ok());
  ASSERT_TRUE(fresh.client().send(0x0F, u64(opened.value) + u64(16u << 20)));
  EXPECT_FALSE(fresh.server_finished(100));
  fresh.shut_down_server_side();
  EXPECT_TRUE(fresh.server_finished());
}

TEST_F(AfcTest, ForcedStatusAnswersOnlyThatOperation) {
  lumafex_vdevice::AfcFaults faults;
  faults.op_status[0x0A] = 10;
  faults.op_status[0x10] = 18;
  reconnect(faults);
  write_file(root() / "f", "x");
  EXPECT_EQ(client().file_info("f").status, 10u);
  EXPECT_TRUE(client().list("").ok());
  auto opened = client().open("g", 3);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(client().write(opened.value, std::string(70000, 'w')), 18u);
  EXPECT_EQ(fs::file_size(root() / "g"), 0u);
  EXPECT_EQ(client().close(opened.value), 0u);
}

TEST_F(AfcTest, ReplyDelayHoldsEveryAnswerBack) {
  lumafex_vdevice::AfcFaults faults;
  faults.reply_delay_ms = 150;
  reconnect(faults);
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(client().list("").ok());
  EXPECT_EQ(client().make_dir("d"), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - started,
            std::chrono::milliseconds(300));
}

TEST_F(AfcTest, StalledServerKeepsReadingButNeverAnswers) {
  lumafex_vdevice::AfcFaults faults;
  faults.stall_after = 2;
  reconnect(faults);
  EXPECT_TRUE(client().list("").ok());
  EXPECT_TRUE(client().list(".").ok());
  ASSERT_TRUE(client().send(0x03, str("")));
  EXPECT_FALSE(reply_within(connection().client_fd(), 200));
  // Far more than socket buffers hold: only a reading peer takes it all.
  auto opened = std::string(32u << 20, 's');
  EXPECT_TRUE(client().send(0x10, u64(1), opened));
  EXPECT_FALSE(connection().server_finished(50));
  ::shutdown(connection().client_fd(), SHUT_WR);
  EXPECT_TRUE(connection().server_finished());
}

TEST_F(AfcTest, DropAfterBytesCutsReadsMidPacket) {
  std::string data(10000, 'd');
  write_file(root() / "f", data);
  lumafex_vdevice::AfcFaults faults;
  faults.drop_after_bytes = 5000;
  reconnect(faults);
  auto opened = client().open("f", 1);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(client().read(opened.value, 4096).value.size(), 4096u);
  ASSERT_TRUE(client().send(0x0F, u64(opened.value) + u64(4096)));
  // Everything left: a header that promises 4096 bytes and 904 of them.
  std::string rest;
  char chunk[8192];
  for (;;) {
    ssize_t got = ::recv(connection().client_fd(), chunk, sizeof chunk, 0);
    if (got <= 0)
      break;
    rest.append(chunk, static_cast<std::size_t>(got));
  }
  EXPECT_EQ(rest.size(), 40u + 904u);
  EXPECT_TRUE(connection().server_finished());
}

TEST_F(AfcTest, DropAfterBytesCountsWrittenDataToo) {
  struct Case {
    std::int64_t limit;
    std::size_t write_size;
    std::size_t kept; // bytes in the file when the link went down
  };
  const Case cases[] = {{3000, 5000, 3000}, {5000, 5000, 5000}, {0, 10, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.limit);
    lumafex_vdevice::AfcFaults faults;
    faults.drop_after_bytes = c.limit;
    reconnect(faults);
    auto opened = client().open("w", 3);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(client().write(opened.value, std::string(c.write_size, 'w')),
              kNoReply);
    EXPECT_TRUE(connection().server_finished());
    EXPECT_EQ(fs::file_size(root() / "w"), c.kept);
  }
}

TEST_F(AfcTest, DropAfterBytesAtAReplysEndDeliversItWhole) {
  write_file(root() / "f", std::string(8192, 'e'));
  lumafex_vdevice::AfcFaults faults;
  faults.drop_after_bytes = 4096;
  reconnect(faults);
  auto opened = client().open("f", 1);
  EXPECT_EQ(client().read(opened.value, 4096).value.size(), 4096u);
  EXPECT_TRUE(connection().peer_closed());
}

TEST_F(AfcTest, HostileNamesAreAppendedToEveryListing) {
  lumafex_vdevice::AfcFaults faults;
  faults.hostile_names = true;
  reconnect(faults);
  fs::create_directory(root() / "sub");
  for (const char *path : {"", "sub"}) {
    auto listing = client().list(path);
    ASSERT_TRUE(listing.ok());
    ASSERT_GE(listing.value.size(), 4u);
    EXPECT_EQ(listing.value[0], ".");
    EXPECT_EQ(listing.value[1], "..");
    EXPECT_EQ(listing.value[listing.value.size() - 2], "../escape");
    EXPECT_EQ(listing.value.back(), "a/b");
  }
}

TEST(AfcOpcodeNames, NamesAndNumbersBothWork) {
  struct Case {
    const char *text;
    std::optional<std::uint64_t> code;
  };
  const Case cases[] = {
      {"FILE_OPEN", 0x0D},
      {"file_open", 0x0D},
      {"GET_FILE_INFO", 0x0A},
      {"AFC_OP_READ_DIR", 0x03},
      {"remove_path_and_contents", 0x22},
      {"13", 13},
      {"0x0d", 0x0D},
      {"0X1E", 0x1E},
      {"", std::nullopt},
      {"FILE_OPENX", std::nullopt},
      {"12abc", std::nullopt},
      {"AFC_OP_", std::nullopt},
      {"-1", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lumafex_vdevice::afc_opcode_from_name(c.text), c.code);
  }
}

} // namespace
} // namespace lumafex_vdevice_afc_test
