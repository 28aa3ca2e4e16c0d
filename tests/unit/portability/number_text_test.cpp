// SPDX-License-Identifier: LGPL-2.1-or-later
// _itoa_s, _i64toa_s, _atoi64 and bittest.
#include "Lumafex.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "unit/portability/canary_buffer.h"

namespace {

using lumafex_portability_test::CanaryBuffer;

struct ToTextCase {
  long long value;
  int size;
  int radix;
  int code;
  const char *text; // written on success
};

// Writes with the routine under test, then checks that exactly the digits
// and one terminator were written, or nothing at all.
template <typename Write> void check_to_text(const ToTextCase &c, Write write) {
  CanaryBuffer buffer;
  const CanaryBuffer before = buffer;
  EXPECT_EQ(write(buffer.data()), c.code);
  if (c.code == 0) {
    EXPECT_STREQ(buffer.data(), c.text);
    EXPECT_TRUE(buffer.untouched_from(std::strlen(c.text) + 1));
  } else {
    EXPECT_EQ(buffer.bytes, before.bytes);
  }
}

class ItoaSTest : public testing::TestWithParam<ToTextCase> {};

TEST_P(ItoaSTest, WritesDigitsOrNothing) {
  const ToTextCase &c = GetParam();
  check_to_text(c, [&](char *dest) {
    return _itoa_s(static_cast<int>(c.value), dest, c.size, c.radix);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Values, ItoaSTest,
    testing::Values(
        ToTextCase{0, 2, 10, 0, "0"}, ToTextCase{0, 1, 10, 1, nullptr},
        ToTextCase{255, 9, 2, 0, "11111111"}, ToTextCase{255, 8, 2, 1, nullptr},
        ToTextCase{2147483647, 11, 10, 0, "2147483647"},
        ToTextCase{2147483647, 10, 10, 1, nullptr},
        ToTextCase{1000, 5, 10, 0, "1000"},
        // Negative values: the unsigned number of the same bits, no sign.
        ToTextCase{-1, 11, 10, 0, "4294967295"},
        ToTextCase{-1, 10, 10, 1, nullptr},
        ToTextCase{INT_MIN, 33, 2, 0, "10000000000000000000000000000000"},
        ToTextCase{INT_MIN, 32, 2, 1, nullptr}, ToTextCase{255, 3, 16, 0, "ff"},
        ToTextCase{35, 2, 36, 0, "z"}, ToTextCase{-1, 9, 16, 0, "ffffffff"},
        ToTextCase{10, 8, 1, 1, nullptr}, ToTextCase{10, 8, 0, 1, nullptr},
        ToTextCase{10, 8, -10, 1, nullptr}, ToTextCase{10, 8, 37, 1, nullptr},
        ToTextCase{5, 0, 10, 1, nullptr}, ToTextCase{5, -1, 10, 1, nullptr},
        ToTextCase{5, INT_MIN, 10, 1, nullptr}));

class I64toaSTest : public testing::TestWithParam<ToTextCase> {};

TEST_P(I64toaSTest, WritesDigitsOrNothing) {
  const ToTextCase &c = GetParam();
  check_to_text(
      c, [&](char *dest) { return _i64toa_s(c.value, dest, c.size, c.radix); });
}

INSTANTIATE_TEST_SUITE_P(
    Values, I64toaSTest,
    testing::Values(
        ToTextCase{LLONG_MAX, 20, 10, 0, "9223372036854775807"},
        ToTextCase{LLONG_MAX, 19, 10, 1, nullptr},
        ToTextCase{12345678901LL, 12, 10, 0, "12345678901"},
        ToTextCase{0, 2, 10, 0, "0"}, ToTextCase{0, 1, 10, 1, nullptr},
        ToTextCase{LLONG_MAX, 64, 2, 0,
                   "111111111111111111111111111111111111111111111111111111111"
                   "111111"},
        ToTextCase{LLONG_MAX, 63, 2, 1, nullptr},
        ToTextCase{LLONG_MAX, 14, 36, 0, "1y2p0ij32e8e7"},
        ToTextCase{-1, 21, 10, 0, "18446744073709551615"},
        ToTextCase{-1, 20, 10, 1, nullptr},
        ToTextCase{LLONG_MIN, 17, 16, 0, "8000000000000000"},
        ToTextCase{7, 8, 1, 1, nullptr}, ToTextCase{7, 8, 37, 1, nullptr},
        ToTextCase{7, -1, 10, 1, nullptr}));

TEST(NumberToText, NullDestinationIsRefused) {
  EXPECT_EQ(_itoa_s(1, nullptr, 8, 10), 3);
  EXPECT_EQ(_i64toa_s(1, nullptr, 8, 10), 3);
  EXPECT_EQ(_itoa_s(1, nullptr, -1, 99), 3);
}

struct Atoi64Case {
  const char *text;
  long long number;
};

class Atoi64Test : public testing::TestWithParam<Atoi64Case> {};

TEST_P(Atoi64Test, ReadsPlainDecimalDigits) {
  EXPECT_EQ(_atoi64(GetParam().text), GetParam().number);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Atoi64Test,
    testing::Values(Atoi64Case{"1234", 1234}, Atoi64Case{"", 0},
                    Atoi64Case{"0", 0},
                    Atoi64Case{"9223372036854775807", LLONG_MAX},
                    Atoi64Case{"9223372036854775808", LLONG_MAX},
                    Atoi64Case{"9223372036854775806", LLONG_MAX - 1},
                    Atoi64Case{"0000000000000000001", 1},
                    // 19 characters holding a letter: above the largest value
                    // as text saturates, below it is not a number.
                    Atoi64Case{"922337203685477580a", LLONG_MAX},
                    Atoi64Case{"1a34567890123456789", 0},
                    // Longer than 19 characters saturates whatever they are.
                    Atoi64Case{"00000000000000000001", LLONG_MAX},
                    Atoi64Case{"18446744073709551615", LLONG_MAX},
                    Atoi64Case{"abcdefghijklmnopqrstu", LLONG_MAX},
                    Atoi64Case{"-5", 0}, Atoi64Case{" 7", 0},
                    Atoi64Case{"12a", 0}, Atoi64Case{"+1", 0},
                    Atoi64Case{"0x1f", 0}, Atoi64Case{nullptr, 0}));

struct BitCase {
  unsigned int value;
  int bit;
  int set;
};

class BittestTest : public testing::TestWithParam<BitCase> {};

TEST_P(BittestTest, ReportsOneBit) {
  EXPECT_EQ(bittest(GetParam().value, GetParam().bit), GetParam().set);
}

INSTANTIATE_TEST_SUITE_P(
    Bits, BittestTest,
    testing::Values(BitCase{0x80000000u, 31, 1}, BitCase{0x7fffffffu, 31, 0},
                    BitCase{1u, 0, 1}, BitCase{2u, 0, 0}, BitCase{2u, 1, 1},
                    BitCase{0x00010000u, 16, 1},
                    // Outside 0..31 no bit is set, whatever the value.
                    BitCase{0xffffffffu, 32, 0}, BitCase{0xffffffffu, -1, 0},
                    BitCase{0xffffffffu, INT_MAX, 0},
                    BitCase{0xffffffffu, INT_MIN, 0}));

} // namespace
