// SPDX-License-Identifier: LGPL-2.1-or-later
// AFCGetFileInfoEx over the fake device: which pair fills which field, the
// clearing of the whole record, refused over-long values, the limit on
// reads, and the handle closed on every path.
#include "trees_support.h"

namespace lumafex_filemanager_test {
namespace {

namespace fake = lumafex::fake;
using Pairs = fake::FileTree::Pairs;
class FileInfoTest : public FakeDeviceTest {};

// A record whose every byte is set, so that a byte left uncleared shows.
AFCFileInfo_t dirty_record() {
  AFCFileInfo_t record;
  std::memset(&record, 0xAB, sizeof record);
  return record;
}

struct Fields {
  long long size = 0;
  std::string ifmt;
  std::string timestamp;
  std::string extra_text;
};

// The whole record AFCGetFileInfoEx should leave: zeros but for the fields.
AFCFileInfo_t record_of(const Fields &fields) {
  AFCFileInfo_t record = zeroed_record();
  record.size = fields.size;
  std::memcpy(record.ifmt, fields.ifmt.data(), fields.ifmt.size());
  std::memcpy(record.timestamp, fields.timestamp.data(),
              fields.timestamp.size());
  std::memcpy(record.extra_text, fields.extra_text.data(),
              fields.extra_text.size());
  return record;
}

void expect_record(const AFCFileInfo_t &actual, const AFCFileInfo_t &expected) {
  EXPECT_EQ(actual.size, expected.size);
  EXPECT_STREQ(actual.ifmt, expected.ifmt);
  EXPECT_STREQ(actual.timestamp, expected.timestamp);
  EXPECT_STREQ(actual.extra_text, expected.extra_text);
  // And every other byte: counts, reserved text, padding, text tails.
  EXPECT_EQ(std::memcmp(&actual, &expected, sizeof actual), 0);
}

size_t count_of(const std::string &op) { return fake::calls_of({op}).size(); }

const std::string kTime = "1700000000123456789";

struct PairsCase {
  const char *name;
  Pairs pairs;
  Fields expected;
  size_t reads;
};

// Failure messages name the case rather than dump its bytes.
void PrintTo(const PairsCase &c, std::ostream *out) { *out << c.name; }

const PairsCase kPairsCases[] = {
    {"odd_order",
     {{"st_nlink", "3"},
      {"st_mtime", kTime},
      {"st_ifmt", "S_IFREG"},
      {"st_size", "42"}},
     {42, "S_IFREG", kTime, "3"},
     5},
    {"no_size", {{"st_ifmt", "S_IFLNK"}}, {0, "S_IFLNK", "", ""}, 2},
    {"no_pairs", {}, {}, 1},
    {"unknown_keys_ignored",
     {{"st_blocks", "8"}, {"st_birthtime", "7"}},
     {},
     3},
    {"texts_that_just_fit",
     {{"st_ifmt", std::string(19, 'T')},
      {"st_mtime", std::string(31, '9')},
      {"st_nlink", std::string(39, '1')}},
     {0, std::string(19, 'T'), std::string(31, '9'), std::string(39, '1')},
     4},
    {"texts_too_long_stay_empty",
     {{"st_ifmt", std::string(20, 'T')},
      {"st_mtime", std::string(32, '9')},
      {"st_nlink", std::string(40, '1')},
      {"st_size", "7"}},
     {7, "", "", ""},
     5},
    {"first_pair_of_a_key_wins",
     {{"st_size", "5"},
      {"st_size", "6"},
      {"st_ifmt", "S_IFDIR"},
      {"st_ifmt", "S_IFREG"}},
     {5, "S_IFDIR", "", ""},
     5},
    {"size_not_a_number", {{"st_size", "12a"}}, {}, 2},
    {"at_most_six_reads",
     {{"a", "1"},
      {"b", "2"},
      {"c", "3"},
      {"d", "4"},
      {"e", "5"},
      {"st_ifmt", "S_IFREG"},
      {"st_size", "9"}},
     {0, "S_IFREG", "", ""},
     6},
    {"empty_key_and_value_still_a_pair",
     {{"", ""}, {"st_size", "3"}},
     {3, "", "", ""},
     3},
};

class PairsTest : public FakeDeviceTest,
                  public ::testing::WithParamInterface<PairsCase> {};

TEST_P(PairsTest, FillsFieldsByKeyAndClearsTheRest) {
  const PairsCase &c = GetParam();
  tree().add_file("/f", "contents");
  tree().set_info("/f", c.pairs);
  AFCFileInfo_t record = dirty_record();

  EXPECT_EQ(AFCGetFileInfoEx(connection, "/f", &record), 0);
  expect_record(record, record_of(c.expected));
  EXPECT_EQ(count_of("AFCKeyValueRead"), c.reads);
  EXPECT_EQ(count_of("AFCKeyValueClose"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Pairs, PairsTest, ::testing::ValuesIn(kPairsCases),
                         [](const auto &info) { return info.param.name; });

// The pairs a device sends for a file and for a directory.
TEST_F(FileInfoTest, DescribesFilesAndDirectoriesAsTheDeviceListsThem) {
  tree().add_file("/d/f", "hello", 1700000000123456789);
  tree().set_mtime("/d", 1600000000000000000);
  struct Row {
    const char *path;
    Fields expected;
  };
  const Row rows[] = {
      {"/d/f", {5, "S_IFREG", kTime, "1"}},
      {"/d", {96, "S_IFDIR", "1600000000000000000", "2"}},
      {"/d/", {96, "S_IFDIR", "1600000000000000000", "2"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.path);
    fake::clear_calls();
    AFCFileInfo_t record = dirty_record();
    EXPECT_EQ(AFCGetFileInfoEx(connection, row.path, &record), 0);
    expect_record(record, record_of(row.expected));
    // The path reaches the device as given.
    EXPECT_EQ(
        trace({"AFCFileInfoOpen"}),
        std::vector<std::string>{std::string("AFCFileInfoOpen ") + row.path});
  }
}

TEST_F(FileInfoTest, FailedOpenReturnsItsStatusWithTheRecordCleared) {
  tree().add_file("/f", "x");
  const int32_t kRefused = static_cast<int32_t>(0xe8000084);
  fake::fail_path("AFCFileInfoOpen", "/refused", kRefused);
  struct Row {
    const char *path;
    int status;
  };
  const Row rows[] = {{"/missing", fake::kAFCNotFound}, {"/refused", kRefused}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.path);
    fake::clear_calls();
    AFCFileInfo_t record = dirty_record();
    EXPECT_EQ(AFCGetFileInfoEx(connection, row.path, &record), row.status);
    expect_record(record, zeroed_record());
    // Nothing was opened, so nothing is closed.
    EXPECT_EQ(fake::call_names(), std::vector<std::string>{"AFCFileInfoOpen"});
  }
}

// A read that fails delivers no pair: the record keeps what came before it
// and the call still succeeds, with the handle closed.
TEST_F(FileInfoTest, FailedReadEndsThePairs) {
  tree().add_file("/f", "x");
  tree().set_info("/f", {{"st_size", "5"}, {"st_ifmt", "S_IFREG"}});
  fake::fail("AFCKeyValueRead", 20, 1, /*skip=*/1);
  AFCFileInfo_t record = dirty_record();

  EXPECT_EQ(AFCGetFileInfoEx(connection, "/f", &record), 0);
  expect_record(record, record_of({5, "", "", ""}));
  EXPECT_EQ(count_of("AFCKeyValueRead"), 2u);
  EXPECT_EQ(count_of("AFCKeyValueClose"), 1u);
}

TEST_F(FileInfoTest, NullArgumentsFailWithoutAPlatformCall) {
  tree().add_file("/f", "x");
  AFCFileInfo_t record = dirty_record();
  EXPECT_EQ(AFCGetFileInfoEx(nullptr, "/f", &record), -1);
  expect_record(record, zeroed_record());
  record = dirty_record();
  EXPECT_EQ(AFCGetFileInfoEx(connection, nullptr, &record), -1);
  expect_record(record, zeroed_record());
  EXPECT_EQ(AFCGetFileInfoEx(connection, "/f", nullptr), -1);
  EXPECT_TRUE(fake::calls().empty());
}

} // namespace
} // namespace lumafex_filemanager_test
