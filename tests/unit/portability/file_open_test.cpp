// SPDX-License-Identifier: LGPL-2.1-or-later
// fopen_s: paths of 256 bytes or more are refused before any open, and a
// stream value is stored unless an argument is null.
#include "Lumafex.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// A file in a fresh directory, reachable through paths of any length from
// its plain length up: extra slashes name the same file.
class FileOpenTest : public testing::Test {
protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "/fopen_s.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = dir_ + "/f";
    FILE *f = std::fopen(file_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
  }
  void TearDown() override {
    std::remove(file_.c_str());
    rmdir(dir_.c_str());
  }

  std::string path_of_length(size_t length) const {
    std::string path = dir_;
    path.append(length - path.size() - 1, '/');
    return path + "f";
  }

  std::string dir_;
  std::string file_;
};

FILE *const kNotSet = reinterpret_cast<FILE *>(0x1);

TEST_F(FileOpenTest, PathLengthDecidesBeforeOpening) {
  ASSERT_LT(file_.size(), 200u);
  struct Case {
    size_t length;
    int code;
  };
  for (const Case c : {Case{255, 0}, Case{256, 1}, Case{4000, 1}}) {
    SCOPED_TRACE(c.length);
    const std::string path = path_of_length(c.length);
    ASSERT_EQ(path.size(), c.length);
    FILE *stream = kNotSet;
    EXPECT_EQ(fopen_s(&stream, path.c_str(), "r"), c.code);
    if (c.code == 0) {
      ASSERT_NE(stream, nullptr);
      EXPECT_EQ(std::fgetc(stream), 'x');
      std::fclose(stream);
    } else {
      EXPECT_EQ(stream, nullptr);
    }
  }
}

TEST_F(FileOpenTest, FailedOpenStoresNullStream) {
  FILE *stream = kNotSet;
  EXPECT_EQ(fopen_s(&stream, (dir_ + "/missing").c_str(), "r"), 2);
  EXPECT_EQ(stream, nullptr);
}

// As on Windows, a refused argument leaves the stream as it was; only an
// open that was tried (or a path too long to try) stores null.
TEST_F(FileOpenTest, NullArgumentsAreRefusedLeavingTheStream) {
  FILE *stream = kNotSet;
  EXPECT_EQ(fopen_s(&stream, nullptr, "r"), 3);
  EXPECT_EQ(stream, kNotSet);
  EXPECT_EQ(fopen_s(&stream, file_.c_str(), nullptr), 3);
  EXPECT_EQ(stream, kNotSet);
  EXPECT_EQ(fopen_s(nullptr, file_.c_str(), "r"), 3);
}

} // namespace
