// SPDX-License-Identifier: LGPL-2.1-or-later
// AFCDeleteFile and AFCMkdir over the fake device: one request each, the
// path passed byte for byte and the device's status returned as it is.
#include "trees_support.h"

namespace lumafex_filemanager_test {
namespace {

namespace fake = lumafex::fake;
class PathOperationsTest : public FakeDeviceTest {};

struct PathCase {
  const char *name;
  bool mkdir; // AFCMkdir, else AFCDeleteFile
  std::string path;
  int status;
};

// Failure messages name the case rather than dump its bytes.
void PrintTo(const PathCase &c, std::ostream *out) { *out << c.name; }

const std::string kOdd = "/caf\xc3\xa9 \xff\\x";

const PathCase kPathCases[] = {
    {"delete_file", false, "/d/f", 0},
    {"delete_empty_directory", false, "/d/empty", 0},
    {"delete_keeps_trailing_slash", false, "/d/empty/", 0},
    {"delete_non_empty_directory", false, "/d", fake::kAFCNotEmpty},
    {"delete_missing", false, "/missing", fake::kAFCNotFound},
    {"delete_odd_bytes", false, kOdd, 0},
    {"mkdir_new", true, "/d/new", 0},
    {"mkdir_keeps_trailing_slash", true, "/d/new/", 0},
    {"mkdir_existing_directory", true, "/d", 0},
    {"mkdir_over_a_file", true, "/d/f", fake::kAFCExists},
    {"mkdir_missing_parent", true, "/no/parent", fake::kAFCNotFound},
    {"mkdir_odd_bytes", true, kOdd + "-dir", 0},
};

class PathTest : public FakeDeviceTest,
                 public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathTest, OneRequestWithThePathAsGiven) {
  const PathCase &c = GetParam();
  tree().add_file("/d/f", "x");
  tree().add_dir("/d/empty");
  tree().add_file(kOdd, "x");

  const int status = c.mkdir ? AFCMkdir(connection, c.path.c_str())
                             : AFCDeleteFile(connection, c.path.c_str());
  EXPECT_EQ(status, c.status);
  const std::string op = c.mkdir ? "AFCDirectoryCreate" : "AFCRemovePath";
  EXPECT_EQ(fake::calls_of({op}),
            std::vector<std::string>{op + "(ptr, " + c.path + ")"});
  EXPECT_EQ(fake::calls().size(), 1u);
  if (c.status == 0) {
    EXPECT_TRUE(c.mkdir ? tree().is_dir(c.path) : !tree().exists(c.path));
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, PathTest, ::testing::ValuesIn(kPathCases),
                         [](const auto &info) { return info.param.name; });

// Whatever the device answers is the answer, zero or not.
TEST_F(PathOperationsTest, DeviceStatusesPassThroughUnchanged) {
  const int32_t statuses[] = {0, 1, 20, -1, static_cast<int32_t>(0xe8000084)};
  for (const int32_t status : statuses) {
    SCOPED_TRACE(status);
    fake::fail("AFCRemovePath", status, 1);
    fake::fail("AFCDirectoryCreate", status, 1);
    EXPECT_EQ(AFCDeleteFile(connection, "/x"), status);
    EXPECT_EQ(AFCMkdir(connection, "/x"), status);
  }
}

TEST_F(PathOperationsTest, NullArgumentsFailWithoutAPlatformCall) {
  EXPECT_EQ(AFCDeleteFile(nullptr, "/x"), -1);
  EXPECT_EQ(AFCDeleteFile(connection, nullptr), -1);
  EXPECT_EQ(AFCMkdir(nullptr, "/x"), -1);
  EXPECT_EQ(AFCMkdir(connection, nullptr), -1);
  EXPECT_TRUE(fake::calls().empty());
}

} // namespace
} // namespace lumafex_filemanager_test
