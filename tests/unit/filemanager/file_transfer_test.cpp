// SPDX-License-Identifier: LGPL-2.1-or-later
// AFCPutFile and AFCGetFile between temporary local files and the fake
// device: chunking, progress, cancellation, every failure and what each
// leaves behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "local_faults.h"
#include "trees_support.h"

namespace lumafex_filemanager_test {
namespace {

namespace fake = lumafex::fake;
using Reports = std::vector<std::pair<long long, long long>>;
using Sizes = std::vector<uint32_t>;

// What the progress reports count in, and the most one request carries.
constexpr uint32_t kChunk = 131072;
constexpr uint32_t kRequest = 1u << 20;

// A report after every whole chunk of `length` bytes, and one for the
// rest, each against `total`: what the header promises.
Reports every_chunk(long long length, long long total) {
  Reports reports;
  for (long long done = kChunk; done <= length; done += kChunk)
    reports.push_back({done, total});
  if (length % kChunk != 0)
    reports.push_back({length, total});
  return reports;
}

// Bytes that differ from chunk to chunk, so a chunk out of place shows.
std::string pattern(size_t length) {
  std::string text(length, '\0');
  for (size_t i = 0; i < length; ++i)
    text[i] = static_cast<char>('a' + (i * 7 + i / kChunk) % 26);
  return text;
}

// The mode of every AFCFileRefOpen made, in order.
std::vector<std::string> open_modes() {
  std::vector<std::string> modes;
  for (const fake::Call &call : fake::calls())
    if (call.op == "AFCFileRefOpen")
      modes.push_back(call.args.at(2));
  return modes;
}

class TransferTest : public FakeDeviceTest {
protected:
  int put(const std::string &local_path, const char *device_path,
          ProgressLog *progress = nullptr) {
    return AFCPutFile(connection, local_path.c_str(), device_path,
                      progress != nullptr ? &ProgressLog::record : nullptr,
                      progress);
  }
  int get(const char *device_path, const std::string &local_path,
          ProgressLog *progress = nullptr) {
    return AFCGetFile(connection, device_path, local_path.c_str(),
                      progress != nullptr ? &ProgressLog::record : nullptr,
                      progress);
  }

  LocalDir local;
};

struct ChunkCase {
  const char *name;
  size_t length;
  Sizes writes; // the upload's requests
  Sizes asked;  // the download's reads: the last one asks one more byte
                // than is left, which shows a file longer than its size
};

// Failure messages name the case rather than dump its bytes.
void PrintTo(const ChunkCase &c, std::ostream *out) { *out << c.name; }

const ChunkCase kChunkCases[] = {
    {"empty", 0, {}, {}},
    {"one_byte", 1, {1}, {2}},
    {"exactly_one_chunk", kChunk, {kChunk}, {kChunk + 1}},
    {"two_chunks_and_a_remainder",
     2 * kChunk + 5,
     {2 * kChunk + 5},
     {2 * kChunk + 6}},
    {"exactly_one_request", kRequest, {kRequest}, {kRequest + 1}},
    // Reported after every chunk though the bytes move a request at a time.
    {"a_request_two_chunks_and_a_remainder",
     kRequest + 2 * kChunk + 5,
     {kRequest, 2 * kChunk + 5},
     {kRequest, 2 * kChunk + 6}},
};

class ChunkTest : public TransferTest,
                  public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkTest, UploadSendsWholeChunksAndReportsAfterEach) {
  const ChunkCase &c = GetParam();
  const std::string data = pattern(c.length);
  local.add_file("src", data);
  ProgressLog progress;

  EXPECT_EQ(put(local / "src", "/up", &progress), 0);
  EXPECT_EQ(tree().contents("/up"), data);
  EXPECT_EQ(tree().write_sizes("/up"), c.writes);
  EXPECT_EQ(progress.reports, every_chunk(c.length, c.length));
  EXPECT_EQ(open_modes(), std::vector<std::string>{"3"});
  EXPECT_TRUE(tree().removed().empty());
}

TEST_P(ChunkTest, DownloadAsksForWholeChunksAndReportsAfterEach) {
  const ChunkCase &c = GetParam();
  const std::string data = pattern(c.length);
  tree().add_file("/f", data);
  ProgressLog progress;

  EXPECT_EQ(get("/f", local / "down", &progress), 0);
  EXPECT_EQ(read_local(local / "down"), data);
  EXPECT_EQ(tree().read_sizes("/f"), c.asked);
  EXPECT_EQ(progress.reports, every_chunk(c.length, c.length));
  EXPECT_EQ(open_modes(), std::vector<std::string>{"2"});
}

TEST_P(ChunkTest, NullProgressCopiesEverything) {
  const ChunkCase &c = GetParam();
  const std::string data = pattern(c.length);
  local.add_file("src", data);
  tree().add_file("/f", data);

  EXPECT_EQ(put(local / "src", "/up"), 0);
  EXPECT_EQ(get("/f", local / "down"), 0);
  EXPECT_EQ(tree().contents("/up"), data);
  EXPECT_EQ(read_local(local / "down"), data);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ChunkTest, ::testing::ValuesIn(kChunkCases),
                         [](const auto &info) { return info.param.name; });

TEST_F(TransferTest, CallOrderOfEachDirection) {
  local.add_file("src", pattern(kRequest + 1));
  tree().add_file("/f", pattern(kRequest + 1));
  ASSERT_EQ(put(local / "src", "/up"), 0);
  EXPECT_EQ(fake::call_names(),
            (std::vector<std::string>{"AFCFileRefOpen", "AFCFileRefWrite",
                                      "AFCFileRefWrite", "AFCFileRefClose"}));
  // No flags, for writing and for reading alike.
  EXPECT_EQ(fake::calls_of({"AFCFileRefOpen"}),
            (std::vector<std::string>{"AFCFileRefOpen(ptr, /up, 3, 0, ptr)"}));
  fake::clear_calls();
  ASSERT_EQ(get("/f", local / "down"), 0);
  // "st_size" comes first from the fake device: one pair is read.
  EXPECT_EQ(fake::call_names(),
            (std::vector<std::string>{"AFCFileInfoOpen", "AFCKeyValueRead",
                                      "AFCKeyValueClose", "AFCFileRefOpen",
                                      "AFCFileRefRead", "AFCFileRefRead",
                                      "AFCFileRefClose"}));
  EXPECT_EQ(fake::calls_of({"AFCFileRefOpen"}),
            (std::vector<std::string>{"AFCFileRefOpen(ptr, /f, 2, 0, ptr)"}));
}

// The size cannot be read: its status comes back, no local file is made
// and the information handle is closed.
TEST_F(TransferTest, DownloadWhoseSizeCannotBeReadReturnsItsStatus) {
  tree().add_file("/f", "data");
  const int32_t kReadFailed = 19;
  fake::fail("AFCKeyValueRead", kReadFailed, 1);
  EXPECT_EQ(get("/f", local / "down"), kReadFailed);
  EXPECT_NE(access((local / "down").c_str(), F_OK), 0);
  EXPECT_EQ(fake::call_names(),
            (std::vector<std::string>{"AFCFileInfoOpen", "AFCKeyValueRead",
                                      "AFCKeyValueClose"}));
  // Every handle opened was closed: the fixture checks it.
}

// Cancelling at the first report, at one in the middle of a request's
// bytes, and at the last: the copy stops there, asks nothing more of the
// device, and its destination is deleted, even when it was complete.
struct CancelCase {
  const char *name;
  size_t cancel_at;
  Sizes writes; // the upload's requests
  Sizes asked;  // the download's reads
};
void PrintTo(const CancelCase &c, std::ostream *out) { *out << c.name; }

constexpr size_t kCancelledLength = 2 * kRequest + 5;
const CancelCase kCancelCases[] = {
    {"first_report", 1, {kRequest}, {kRequest}},
    {"within_a_request", 11, {kRequest, kRequest}, {kRequest, kRequest}},
    {"last_report", 17, {kRequest, kRequest, 5}, {kRequest, kRequest, 6}},
};

class CancelTest : public TransferTest,
                   public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, CancelledUploadDeletesTheDeviceFile) {
  const CancelCase &c = GetParam();
  local.add_file("src", pattern(kCancelledLength));
  ProgressLog progress;
  progress.cancel_at = c.cancel_at;

  EXPECT_EQ(put(local / "src", "/up", &progress), -22);
  EXPECT_EQ(tree().write_sizes("/up"), c.writes);
  EXPECT_EQ(progress.reports.size(), c.cancel_at);
  EXPECT_FALSE(tree().exists("/up"));
  // Closed before it is deleted.
  EXPECT_EQ(trace({"AFCFileRefClose", "AFCRemovePath"}),
            (std::vector<std::string>{"AFCFileRefClose", "AFCRemovePath /up"}));
}

TEST_P(CancelTest, CancelledDownloadDeletesTheLocalFile) {
  const CancelCase &c = GetParam();
  tree().add_file("/f", pattern(kCancelledLength));
  // A destination that is there already goes too.
  local.add_file("down", "older contents");
  ProgressLog progress;
  progress.cancel_at = c.cancel_at;

  EXPECT_EQ(get("/f", local / "down", &progress), -22);
  EXPECT_EQ(tree().read_sizes("/f"), c.asked);
  EXPECT_EQ(progress.reports.size(), c.cancel_at);
  EXPECT_TRUE(local.entries().empty());
  EXPECT_TRUE(tree().exists("/f"));
}

INSTANTIATE_TEST_SUITE_P(Reports, CancelTest, ::testing::ValuesIn(kCancelCases),
                         [](const auto &info) { return info.param.name; });

// A source that cannot be read is found out before the device is touched:
// an existing device file keeps its contents.
TEST_F(TransferTest, UnreadableUploadSourceLeavesTheDeviceAlone) {
  tree().add_file("/up", "kept");
  local.add_dir("dir");
  ASSERT_EQ(symlink((local / "nowhere").c_str(), (local / "dangling").c_str()),
            0);
  const std::string sources[] = {local / "missing", local / "no/such/file",
                                 local / "dangling", local / "dir"};
  for (const std::string &source : sources) {
    SCOPED_TRACE(source);
    fake::clear_calls();
    EXPECT_EQ(put(source, "/up"), -1);
    EXPECT_TRUE(fake::calls().empty());
    EXPECT_EQ(tree().contents("/up"), "kept");
  }
}

TEST_F(TransferTest, ALocalReadThatFailsPartWayFailsTheUpload) {
  local_faults::Scope faults;
  local.add_file("src", pattern(3 * kChunk));
  local_faults::fail_reads_after(local / "src", kChunk + 10);
  ProgressLog progress;
  EXPECT_EQ(put(local / "src", "/up", &progress), -1);
  EXPECT_EQ(progress.reports,
            (Reports{{kChunk, 3 * kChunk}, {kChunk + 10, 3 * kChunk}}));
  // Every device file opened was closed: the fixture checks it.
}

TEST_F(TransferTest, UploadDeviceFailuresReturnTheirStatus) {
  local.add_file("src", pattern(2 * kRequest + 5));
  tree().add_dir("/d");
  const int32_t kWriteFailed = 19;
  tree().fail_file_write("/partial", 2, kWriteFailed);

  struct Row {
    const char *destination;
    int status;
    std::optional<std::string> left; // the device file afterwards
  };
  const Row rows[] = {
      {"/no/parent", fake::kAFCNotFound, std::nullopt},
      {"/d", fake::kAFCIsDirectory, std::nullopt},
      // The part written before the failure stays.
      {"/partial", kWriteFailed, pattern(kRequest)},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.destination);
    EXPECT_EQ(put(local / "src", row.destination), row.status);
    if (row.left) {
      EXPECT_EQ(tree().contents(row.destination), *row.left);
    }
  }
  EXPECT_TRUE(tree().removed().empty());
}

// A named pipe has no length to measure and nothing to read at once: it is
// sent as an empty file instead of waiting for a writer that may never come.
TEST_F(TransferTest, UploadOfANamedPipeDoesNotBlock) {
  const std::string fifo = local / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ProgressLog progress;
  auto upload = std::async(std::launch::async,
                           [&] { return put(fifo, "/up", &progress); });
  if (upload.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the upload blocked on the pipe";
    // Give it a writer, so the blocked call can return.
    const int writer = open(fifo.c_str(), O_WRONLY);
    if (writer >= 0)
      close(writer);
  }
  EXPECT_EQ(upload.get(), 0);
  EXPECT_EQ(tree().contents("/up"), "");
  EXPECT_TRUE(progress.reports.empty());
}

// The kernel's files have no length that seeking can give: /proc/self/status
// refuses a seek to its end, /proc/self/environ measures 0. Each is sent as
// reading finds it, to its end, each report counting what was read so far.
TEST_F(TransferTest, UploadOfAFileOfUnknownLengthSendsWhatReadingGives) {
  for (const char *source : {"/proc/self/status", "/proc/self/environ"}) {
    SCOPED_TRACE(source);
    if (read_local(source).empty())
      GTEST_SKIP() << source << " is empty or missing here";
    ProgressLog progress;
    ASSERT_EQ(put(source, "/up", &progress), 0);
    const std::optional<std::string> sent = tree().contents("/up");
    ASSERT_TRUE(sent.has_value());
    ASSERT_FALSE(sent->empty());
    ASSERT_FALSE(progress.reports.empty());
    for (const auto &[done, total] : progress.reports)
      EXPECT_EQ(done, total);
    EXPECT_EQ(progress.reports.back().first,
              static_cast<long long>(sent->size()));
  }
}

// A download whose local name is taken by a named pipe must not wait for a
// reader: it fails like any destination that cannot be opened.
TEST_F(TransferTest, DownloadOntoANamedPipeDoesNotBlock) {
  tree().add_file("/f", "abc");
  const std::string fifo = local / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto download =
      std::async(std::launch::async, [&] { return get("/f", fifo); });
  if (download.wait_for(std::chrono::seconds(30)) !=
      std::future_status::ready) {
    ADD_FAILURE() << "the download blocked on the pipe";
    // Give it a reader, so the blocked call can return.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (reader >= 0)
      close(reader);
  }
  EXPECT_EQ(download.get(), -1);
}

// Which "st_size" pair sets the length of a download. A value that is not
// a number of digits is no size at all: read as 0, it would make an empty
// copy of a file that is not empty, and call it complete.
struct SizeCase {
  const char *name;
  fake::FileTree::Pairs pairs;
  int status;
  size_t reads;                     // AFCKeyValueRead calls
  std::optional<std::string> local; // the local file afterwards
};

void PrintTo(const SizeCase &c, std::ostream *out) { *out << c.name; }

const SizeCase kSizeCases[] = {
    {"size_after_other_pairs",
     {{"st_ifmt", "S_IFREG"}, {"st_nlink", "1"}, {"st_size", "5"}},
     0,
     3,
     "01234"},
    {"first_size_wins", {{"st_size", "5"}, {"st_size", "3"}}, 0, 1, "01234"},
    {"zero_size", {{"st_size", "0"}}, 0, 1, ""},
    {"negative_size", {{"st_size", "-1"}}, -1, 1, std::nullopt},
    {"size_with_letters", {{"st_size", "12abc"}}, -1, 1, std::nullopt},
    {"empty_size", {{"st_size", ""}}, -1, 1, std::nullopt},
    {"size_with_a_sign", {{"st_size", "+5"}}, -1, 1, std::nullopt},
    {"no_size",
     {{"st_ifmt", "S_IFREG"}, {"st_mtime", "1"}},
     -1,
     3,
     std::nullopt},
    {"no_pairs", {}, -1, 1, std::nullopt},
};

class SizeTest : public TransferTest,
                 public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SizeTest, DownloadTakesItsLengthFromTheSizePair) {
  const SizeCase &c = GetParam();
  tree().add_file("/f", "01234");
  tree().set_info("/f", c.pairs);
  local.add_file("down", "kept");

  EXPECT_EQ(get("/f", local / "down"), c.status);
  EXPECT_EQ(fake::calls_of({"AFCKeyValueRead"}).size(), c.reads);
  EXPECT_EQ(fake::calls_of({"AFCKeyValueClose"}).size(), 1u);
  if (c.local) {
    EXPECT_EQ(read_local(local / "down"), *c.local);
  } else {
    // Refused before any file is opened: the local one stays as it was.
    EXPECT_TRUE(fake::calls_of({"AFCFileRefOpen"}).empty());
    EXPECT_EQ(read_local(local / "down"), "kept");
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, SizeTest, ::testing::ValuesIn(kSizeCases),
                         [](const auto &info) { return info.param.name; });

// A download that gets fewer bytes than the device's size for the file is a
// failure, whatever made it short, and so is one whose last read shows more
// than that size; only what the reads delivered within the size is written.
struct ShortCase {
  const char *name;
  std::string contents;
  const char *size;
  Sizes claimed; // byte counts the reads report, whatever they deliver
  Sizes asked;   // byte counts the copy asked for
  std::string left;
  Reports reports;
};
void PrintTo(const ShortCase &c, std::ostream *out) { *out << c.name; }

const ShortCase kShortCases[] = {
    {"cut_short", "01234", "10", {}, {11, 6}, "01234", {{5, 10}}},
    {"longer_than_its_size", "0123456789", "5", {}, {6}, "", {}},
    {"longer_than_its_size_past_a_request",
     pattern(kRequest + 10),
     "1048581",
     {},
     {kRequest, 6},
     pattern(kRequest),
     every_chunk(kRequest, kRequest + 5)},
    // Such a device once made a 16 MiB file of zeros out of nothing.
    {"answers_without_data", "", "16777216", {}, {kRequest}, "", {}},
    {"stops_answering_with_data_part_way",
     pattern(2 * kRequest),
     "2097152",
     {kRequest, 0},
     {kRequest, kRequest + 1},
     pattern(kRequest),
     every_chunk(kRequest, 2 * kRequest)},
    {"claims_more_than_was_asked_for",
     pattern(2 * kRequest),
     "2097152",
     {kRequest + 1},
     {kRequest},
     "",
     {}},
};

class ShortDownloadTest : public TransferTest,
                          public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortDownloadTest, FailsAndKeepsWhatArrived) {
  const ShortCase &c = GetParam();
  tree().add_file("/f", c.contents);
  tree().set_info("/f", {{"st_size", c.size}});
  if (!c.claimed.empty())
    tree().script_read_lengths("/f", c.claimed);
  ProgressLog progress;

  EXPECT_EQ(get("/f", local / "down", &progress), -1);
  EXPECT_EQ(read_local(local / "down"), c.left);
  EXPECT_EQ(tree().read_sizes("/f"), c.asked);
  EXPECT_EQ(progress.reports, c.reports);
}

INSTANTIATE_TEST_SUITE_P(Devices, ShortDownloadTest,
                         ::testing::ValuesIn(kShortCases),
                         [](const auto &info) { return info.param.name; });

// A refused close of a written device file may have lost its last data;
// one of a file that was only read loses nothing, the data being local.
TEST_F(TransferTest, ARefusedCloseFailsAnUploadButNotADownload) {
  const int32_t kRefused = 7;
  local.add_file("src", pattern(kChunk + 1));
  tree().add_file("/f", "abc");
  tree().fail_file_close("/up", kRefused);
  tree().fail_file_close("/f", kRefused);

  EXPECT_EQ(put(local / "src", "/up"), kRefused);
  EXPECT_EQ(get("/f", local / "down"), 0);
  EXPECT_EQ(read_local(local / "down"), "abc");

  // A cancelled upload is still deleted and reported as cancelled.
  ProgressLog progress;
  progress.cancel_at = 1;
  EXPECT_EQ(put(local / "src", "/up", &progress), -22);
  EXPECT_FALSE(tree().exists("/up"));
}

TEST_F(TransferTest, DownloadFailuresReturnTheirStatus) {
  const std::string data = pattern(2 * kRequest + 5);
  tree().add_file("/f", data);
  tree().add_file("/partial", data);
  const int32_t kReadFailed = 19;
  tree().fail_file_read("/partial", 2, kReadFailed);
  fake::fail_path("AFCFileRefOpen", "/f", fake::kAFCPermissionDenied, 1);

  struct Row {
    const char *name;
    const char *source;
    std::string destination;
    int status;
    std::optional<std::string> left; // the local file afterwards
  };
  const Row rows[] = {
      {"missing source", "/missing", local / "a", fake::kAFCNotFound,
       std::nullopt},
      {"device open refused", "/f", local / "b", fake::kAFCPermissionDenied,
       std::nullopt},
      {"no local directory", "/f", local / "no/such/dir/c", -1, std::nullopt},
      // The part written before the failure stays.
      {"device read fails", "/partial", local / "d", kReadFailed,
       pattern(kRequest)},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(get(row.source, row.destination), row.status);
    if (row.left) {
      EXPECT_EQ(read_local(row.destination), *row.left);
    } else {
      EXPECT_NE(access(row.destination.c_str(), F_OK), 0);
    }
  }
  // Every device file opened was closed: the fixture checks it.
}

TEST_F(TransferTest, DownloadReplacesAnExistingLocalFile) {
  tree().add_file("/f", "new");
  local.add_file("down", std::string(1000, 'o'));
  EXPECT_EQ(get("/f", local / "down"), 0);
  EXPECT_EQ(read_local(local / "down"), "new");
}

// A disk that refuses the data must not pass for a finished download: the
// short file is reported whether the refusal comes with a chunk's write or
// only when the stream is closed.
TEST_F(TransferTest, DownloadOntoAFullDiskFails) {
  if (access("/dev/full", W_OK) != 0)
    GTEST_SKIP() << "no /dev/full on this system";
  tree().add_file("/small", "abc");
  tree().add_file("/large", pattern(2 * kChunk + 5));
  EXPECT_EQ(get("/small", "/dev/full"), -1);
  EXPECT_EQ(get("/large", "/dev/full"), -1);
}

TEST_F(TransferTest, NullArgumentsFailWithoutAPlatformCall) {
  local.add_file("src", "x");
  tree().add_file("/f", "x");
  const std::string source = local / "src";
  const std::string destination = local / "down";
  EXPECT_EQ(AFCPutFile(nullptr, source.c_str(), "/up", nullptr, nullptr), -1);
  EXPECT_EQ(AFCPutFile(connection, nullptr, "/up", nullptr, nullptr), -1);
  EXPECT_EQ(AFCPutFile(connection, source.c_str(), nullptr, nullptr, nullptr),
            -1);
  EXPECT_EQ(AFCGetFile(nullptr, "/f", destination.c_str(), nullptr, nullptr),
            -1);
  EXPECT_EQ(
      AFCGetFile(connection, nullptr, destination.c_str(), nullptr, nullptr),
      -1);
  EXPECT_EQ(AFCGetFile(connection, "/f", nullptr, nullptr, nullptr), -1);
  EXPECT_TRUE(fake::calls().empty());
  EXPECT_EQ(local.entries(), std::set<std::string>{"src"});
}

} // namespace
} // namespace lumafex_filemanager_test
