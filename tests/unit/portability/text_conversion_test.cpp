// SPDX-License-Identifier: LGPL-2.1-or-later
// code_convert, Utf8ToAnsi and AnsiToUtf8 over the system's iconv, with
// real GB2312, GBK and GB18030 byte sequences.
#include "Lumafex.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "unit/portability/canary_buffer.h"

namespace {

using lumafex_portability_test::CanaryBuffer;

// 中文 in UTF-8 and in GB2312.
const std::string kZhongwenUtf8 = "\xe4\xb8\xad\xe6\x96\x87";
const std::string kZhongwenGb = "\xd6\xd0\xce\xc4";
// 镕 (U+9555): GBK has it, GB2312 does not.
const std::string kRongUtf8 = "\xe9\x95\x95";
const std::string kRongGbk = "\xe9\x46";
// U+20000: only GB18030 has it, as a four-byte sequence.
const std::string kExtBUtf8 = "\xf0\xa0\x80\x80";
const std::string kExtBGb18030 = "\x95\x32\x82\x36";
// GBK's single byte 0x80, the euro sign: one input byte, three output bytes.
const std::string kEuroGbk = "\x80";
const std::string kEuroUtf8 = "\xe2\x82\xac";

char *const kUntouched = reinterpret_cast<char *>(0x1);

enum class Direction { ToAnsi, ToUtf8 };

struct ConversionCase {
  const char *name;
  Direction direction;
  std::string input;
  int code;
  std::string output; // on success
};

std::ostream &operator<<(std::ostream &os, const ConversionCase &c) {
  return os << c.name;
}

class TextConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(TextConversionTest, GivesTerminatedTextOrLeavesPointer) {
  const ConversionCase &c = GetParam();
  char *result = kUntouched;
  const int code = c.direction == Direction::ToAnsi
                       ? Utf8ToAnsi(c.input.c_str(), result)
                       : AnsiToUtf8(c.input.c_str(), result);
  ASSERT_EQ(code, c.code);
  if (c.code != 0) {
    EXPECT_EQ(result, kUntouched);
    return;
  }
  ASSERT_NE(result, nullptr);
  ASSERT_NE(result, kUntouched);
  // strlen runs to the terminator: in the sanitizer build a missing one is
  // a read past the allocation.
  EXPECT_EQ(std::string(result, std::strlen(result)), c.output);
  std::free(result);
}

std::string case_name(const testing::TestParamInfo<ConversionCase> &info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextConversionTest,
    testing::Values(
        ConversionCase{"AsciiToAnsi", Direction::ToAnsi, "Hello, 123", 0,
                       "Hello, 123"},
        ConversionCase{"EmptyToAnsi", Direction::ToAnsi, "", 0, ""},
        ConversionCase{"ChineseToAnsi", Direction::ToAnsi,
                       "a" + kZhongwenUtf8 + "b", 0, "a" + kZhongwenGb + "b"},
        ConversionCase{"OutsideGb2312", Direction::ToAnsi,
                       kZhongwenUtf8 + kRongUtf8, -1, ""},
        ConversionCase{"InvalidUtf8", Direction::ToAnsi, "ab\xff", -1, ""},
        ConversionCase{"TruncatedUtf8", Direction::ToAnsi, "\xe4\xb8", -1, ""},
        ConversionCase{"AsciiToUtf8", Direction::ToUtf8, "Hello, 123", 0,
                       "Hello, 123"},
        ConversionCase{"EmptyToUtf8", Direction::ToUtf8, "", 0, ""},
        ConversionCase{"Gb2312ToUtf8", Direction::ToUtf8, kZhongwenGb, 0,
                       kZhongwenUtf8},
        ConversionCase{"GbkOnlyToUtf8", Direction::ToUtf8,
                       kZhongwenGb + kRongGbk, 0, kZhongwenUtf8 + kRongUtf8},
        ConversionCase{"Gb18030FourByteToUtf8", Direction::ToUtf8,
                       "x" + kExtBGb18030 + kZhongwenGb, 0,
                       "x" + kExtBUtf8 + kZhongwenUtf8},
        // Three output bytes per input byte: more than twice the input.
        ConversionCase{"GrowsThreefold", Direction::ToUtf8,
                       kEuroGbk + kEuroGbk + kEuroGbk, 0,
                       kEuroUtf8 + kEuroUtf8 + kEuroUtf8},
        ConversionCase{"NoCodePageAccepts", Direction::ToUtf8, "ab\xff", -1,
                       ""},
        ConversionCase{"TruncatedLeadByte", Direction::ToUtf8, "ab\xd6", -1,
                       ""}),
    case_name);

TEST(TextConversion, ChineseRoundTripsThroughGb2312) {
  const std::string original = "x" + kZhongwenUtf8 + " 1";
  char *ansi = nullptr;
  ASSERT_EQ(Utf8ToAnsi(original.c_str(), ansi), 0);
  char *back = nullptr;
  ASSERT_EQ(AnsiToUtf8(ansi, back), 0);
  EXPECT_EQ(back, original);
  std::free(ansi);
  std::free(back);
}

TEST(TextConversion, NullTextIsRefused) {
  char *result = kUntouched;
  EXPECT_EQ(Utf8ToAnsi(nullptr, result), -1);
  EXPECT_EQ(AnsiToUtf8(nullptr, result), -1);
  EXPECT_EQ(result, kUntouched);
}

struct CodeConvertCase {
  const char *name;
  const char *from;
  const char *to;
  std::string input;
  int out_size;
  int code;
  std::string written; // the buffer's first out_size bytes afterwards
};

std::ostream &operator<<(std::ostream &os, const CodeConvertCase &c) {
  return os << c.name;
}

class CodeConvertTest : public testing::TestWithParam<CodeConvertCase> {};

TEST_P(CodeConvertTest, FillsOnlyItsBuffer) {
  const CodeConvertCase &c = GetParam();
  CanaryBuffer buffer;
  std::string input = c.input;
  EXPECT_EQ(code_convert(const_cast<char *>(c.from), const_cast<char *>(c.to),
                         input.data(), static_cast<int>(input.size()),
                         buffer.data(), c.out_size),
            c.code);
  EXPECT_EQ(std::string(buffer.data(), c.written.size()), c.written);
  EXPECT_TRUE(buffer.untouched_from(c.written.size()));
}

std::string
convert_case_name(const testing::TestParamInfo<CodeConvertCase> &info) {
  return info.param.name;
}

const std::string kCanaries(8, lumafex_portability_test::kCanary);

INSTANTIATE_TEST_SUITE_P(
    Buffers, CodeConvertTest,
    testing::Values(
        // Converted bytes first, zero fill to the end of the buffer.
        CodeConvertCase{"ZeroFilled", "utf-8", "gb2312", kZhongwenUtf8, 8, 0,
                        kZhongwenGb + std::string(4, '\0')},
        // The last byte is the terminator's: a text that would fill the
        // whole buffer does not fit.
        CodeConvertCase{"FitsWithItsTerminator", "utf-8", "gb2312",
                        kZhongwenUtf8, 5, 0, kZhongwenGb + std::string(1, '\0')},
        CodeConvertCase{"WouldFillTheBuffer", "utf-8", "gb2312", kZhongwenUtf8,
                        4, -1, kZhongwenGb.substr(0, 2) + std::string(2, '\0')},
        // Too little room: what fitted stays, then zeros.
        CodeConvertCase{"NoRoom", "utf-8", "gb2312", kZhongwenUtf8, 3, -1,
                        kZhongwenGb.substr(0, 2) + std::string(1, '\0')},
        CodeConvertCase{"InvalidInput", "utf-8", "gb2312", "a\xff", 4, -1,
                        std::string("a") + std::string(3, '\0')},
        CodeConvertCase{"UnknownFrom", "no-such-set", "utf-8", "abc", 8, -1,
                        ""},
        CodeConvertCase{"UnknownTo", "utf-8", "no-such-set", "abc", 8, -1, ""},
        CodeConvertCase{"NegativeOutSize", "utf-8", "gb2312", "abc", -1, -1,
                        ""},
        CodeConvertCase{"EmptyInput", "utf-8", "gb2312", "", 2, 0,
                        std::string(2, '\0')},
        CodeConvertCase{"NoRoomForTheTerminator", "utf-8", "gb2312", "", 0, -1,
                        ""}),
    convert_case_name);

TEST(CodeConvert, BadArgumentsAreRefusedWithoutTouchingOutput) {
  CanaryBuffer buffer;
  char input[] = "abc";
  char utf8[] = "utf-8";
  char gb2312[] = "gb2312";
  EXPECT_EQ(code_convert(utf8, gb2312, input, -1, buffer.data(), 8), -1);
  EXPECT_EQ(code_convert(utf8, gb2312, nullptr, 3, buffer.data(), 8), -1);
  EXPECT_EQ(code_convert(nullptr, gb2312, input, 3, buffer.data(), 8), -1);
  EXPECT_EQ(code_convert(utf8, nullptr, input, 3, buffer.data(), 8), -1);
  EXPECT_EQ(code_convert(utf8, gb2312, input, 3, nullptr, 0), -1);
  EXPECT_TRUE(buffer.untouched_from(0));
}

} // namespace
