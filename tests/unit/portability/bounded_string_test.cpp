// SPDX-License-Identifier: LGPL-2.1-or-later
// strcpy_s, strcat_s and memcpy_s: what fits is copied with its terminator
// and nothing beyond; what does not fit leaves every byte as it was.
#include "Lumafex.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "unit/portability/canary_buffer.h"

namespace {

using lumafex_portability_test::CanaryBuffer;

struct CopyCase {
  const char *src;
  int size;
  int code;
};

class StrcpySTest : public testing::TestWithParam<CopyCase> {};

TEST_P(StrcpySTest, CopiesWholeTextOrNothing) {
  const CopyCase &c = GetParam();
  CanaryBuffer buffer;
  const CanaryBuffer before = buffer;

  EXPECT_EQ(strcpy_s(buffer.data(), c.size, c.src), c.code);
  if (c.code == 0) {
    EXPECT_STREQ(buffer.data(), c.src);
    EXPECT_TRUE(buffer.untouched_from(std::strlen(c.src) + 1));
  } else {
    EXPECT_EQ(buffer.bytes, before.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, StrcpySTest,
                         testing::Values(CopyCase{"abcde", 5, 1},
                                         CopyCase{"abcde", 6, 0},
                                         CopyCase{"abcde", 64, 0},
                                         CopyCase{"", 1, 0}, CopyCase{"", 0, 1},
                                         CopyCase{"abc", -1, 1},
                                         CopyCase{"abc", INT_MIN, 1}));

struct AppendCase {
  const char *dest;
  int size;
  const char *src;
  int code;
  const char *result; // the destination afterwards
};

class StrcatSTest : public testing::TestWithParam<AppendCase> {};

TEST_P(StrcatSTest, AppendsWholeTextOrNothing) {
  const AppendCase &c = GetParam();
  CanaryBuffer buffer(c.dest);
  const CanaryBuffer before = buffer;

  EXPECT_EQ(strcat_s(buffer.data(), c.size, c.src), c.code);
  EXPECT_STREQ(buffer.data(), c.result);
  if (c.code == 0)
    EXPECT_TRUE(buffer.untouched_from(std::strlen(c.result) + 1));
  else
    EXPECT_EQ(buffer.bytes, before.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, StrcatSTest,
    testing::Values(
        AppendCase{"ab", 5, "cd", 0, "abcd"},
        AppendCase{"ab", 4, "cd", 1, "ab"}, AppendCase{"", 1, "", 0, ""},
        AppendCase{"", 3, "cd", 0, "cd"}, AppendCase{"ab", 3, "", 0, "ab"},
        // The destination's own terminator lies outside `size`.
        AppendCase{"abc", 3, "", 1, "abc"}, AppendCase{"ab", 0, "c", 1, "ab"},
        AppendCase{"ab", -5, "c", 1, "ab"}));

TEST(StrcatS, UnterminatedDestinationIsTooSmallAndNotReadPastItsSize) {
  // Heap buffers of the exact size let the sanitizer build catch a read
  // beyond them.
  std::vector<char> dest{'a', 'b', 'c', 'd'};
  EXPECT_EQ(strcat_s(dest.data(), 4, ""), 1);
  EXPECT_EQ(std::string(dest.begin(), dest.end()), "abcd");
}

TEST(StrcpySAndStrcatS, NullPointerIsRefusedWithoutTouchingAnything) {
  CanaryBuffer buffer("ab");
  const CanaryBuffer before = buffer;
  EXPECT_EQ(strcpy_s(nullptr, 8, "x"), 3);
  EXPECT_EQ(strcpy_s(buffer.data(), 8, nullptr), 3);
  EXPECT_EQ(strcpy_s(nullptr, -1, nullptr), 3);
  EXPECT_EQ(strcat_s(nullptr, 8, "x"), 3);
  EXPECT_EQ(strcat_s(buffer.data(), 8, nullptr), 3);
  EXPECT_EQ(strcat_s(nullptr, -1, nullptr), 3);
  EXPECT_EQ(buffer.bytes, before.bytes);
}

struct MemcpyCase {
  bool null_dest;
  int size;
  bool null_src;
  int count;
  int code;
};

class MemcpySTest : public testing::TestWithParam<MemcpyCase> {};

TEST_P(MemcpySTest, CopiesCountBytesOrNothing) {
  const MemcpyCase &c = GetParam();
  const char source[] = "0123456789";
  CanaryBuffer buffer;
  const CanaryBuffer before = buffer;

  EXPECT_EQ(memcpy_s(c.null_dest ? nullptr : buffer.data(), c.size,
                     c.null_src ? nullptr : source, c.count),
            c.code);
  if (c.code == 0 && c.count > 0) {
    EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(c.count)),
              std::string(source, static_cast<size_t>(c.count)));
    EXPECT_TRUE(buffer.untouched_from(static_cast<size_t>(c.count)));
  } else {
    EXPECT_EQ(buffer.bytes, before.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    SizesAndPointers, MemcpySTest,
    testing::Values(
        MemcpyCase{false, 4, false, 4, 0}, MemcpyCase{false, 8, false, 3, 0},
        MemcpyCase{false, 4, false, 5, 1},
        // The size test comes before the pointer test.
        MemcpyCase{true, 4, false, 5, 1}, MemcpyCase{true, 4, false, 4, 3},
        MemcpyCase{false, 4, true, 4, 3}, MemcpyCase{false, 4, false, 0, 0},
        MemcpyCase{false, 4, false, -1, 1}, MemcpyCase{false, -1, false, -2, 1},
        MemcpyCase{false, -1, false, 0, 1}));

// Overlapping regions come out as memmove leaves them, in either direction.
TEST(MemcpyS, CopiesOverlappingRegionsIntact) {
  struct Case {
    size_t to, from;
    const char *after;
  };
  for (const Case &c : {Case{2, 0, "0101234789"}, Case{0, 2, "2345656789"}}) {
    char text[] = "0123456789";
    EXPECT_EQ(memcpy_s(text + c.to, 8, text + c.from, 5), 0);
    EXPECT_STREQ(text, c.after);
  }
}

} // namespace
