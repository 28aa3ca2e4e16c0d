// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool's texts that people read: sizes, times, the progress line, the
// words for the library's results, device names and values; and how it
// reads what people type (ECIDs) and what devices send (names).
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "bring_up.h"
#include "device_choice.h"
#include "device_listing.h"
#include "device_values.h"
#include "progress_bar.h"
#include "result_text.h"
#include "text_width.h"
#include "units.h"

namespace lumafex_tool {
namespace {

TEST(Units, SizesRatesAndTimes) {
  struct Case {
    long long bytes;
    const char *text;
  };
  const Case sizes[] = {
      {-1, "?"},
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      // Rounding must not give "1024.0 KiB".
      {1048575, "1.0 MiB"},
      {5708349, "5.4 MiB"},
      {1073741824LL * 3, "3.0 GiB"},
      {9223372036854775807LL, "8.0 EiB"},
  };
  for (const Case &c : sizes)
    EXPECT_EQ(format_bytes(c.bytes), c.text) << c.bytes;

  EXPECT_EQ(format_rate(1048576, 0.5), "2.0 MiB/s");
  EXPECT_EQ(format_rate(1048576, 0.0), "-");
  EXPECT_EQ(format_rate(9223372036854775807LL, 1e-9), "-");

  struct Time {
    double seconds;
    const char *duration;
    const char *measured;
  };
  const Time times[] = {
      {-1.0, "--:--", "?"},      {0.0, "0:00", "0.00 s"},
      {0.123, "0:00", "0.12 s"}, {9.999, "0:10", "10.0 s"},
      {59.96, "1:00", "1:00"},   {3725.0, "1:02:05", "1:02:05"},
      {1e12, "--:--", "--:--"},
  };
  for (const Time &t : times) {
    EXPECT_EQ(format_duration(t.seconds), t.duration) << t.seconds;
    EXPECT_EQ(format_seconds(t.seconds), t.measured) << t.seconds;
  }

  EXPECT_EQ(group_digits(0), "0");
  EXPECT_EQ(group_digits(999), "999");
  EXPECT_EQ(group_digits(1000), "1,000");
  EXPECT_EQ(group_digits(-1234567), "-1,234,567");
}

ProgressState state_of(long long done, long long total, double seconds,
                       long long files = -1, long long files_total = -1) {
  ProgressState state;
  state.done = done;
  state.total = total;
  state.rate_seconds = seconds;
  state.rate_bytes = done;
  state.files = files;
  state.files_total = files_total;
  return state;
}

// No width, label or state may give a line wider than asked for, or cut a
// UTF-8 character in two.
TEST(ProgressLine, FitsEveryWidthWithoutSplittingCharacters) {
  const std::string labels[] = {"big.bin",
                                "naïve café — 日本語のファイル名.txt",
                                std::string(200, 'x'), ""};
  ProgressState states[5] = {
      state_of(0, 1000, 0.0), state_of(524288, 1048576, 2.5),
      state_of(5708349, 5708349, 0.12, 311, 311),
      state_of(123, -1, 1.0, 2), // total not known yet
  };
  states[4].measuring_seconds = 12.0;
  for (const std::string &label : labels)
    for (const ProgressState &state : states)
      for (size_t width = 1; width <= 140; ++width) {
        std::string line = progress_line(label, state, width);
        ASSERT_LE(line.size(), width) << label << " at " << width;
        if (line.empty())
          continue;
        unsigned char last = static_cast<unsigned char>(line.back());
        size_t start = line.size() - 1;
        while (start > 0 &&
               (static_cast<unsigned char>(line[start]) & 0xc0) == 0x80)
          --start;
        unsigned char lead = static_cast<unsigned char>(line[start]);
        size_t length = lead < 0x80    ? 1
                        : lead >= 0xf0 ? 4
                        : lead >= 0xe0 ? 3
                                       : 2;
        ASSERT_EQ(start + length, line.size())
            << "a character cut in two: " << line << " (last byte "
            << static_cast<int>(last) << ")";
      }
}

TEST(ProgressLine, ShowsWhatFitsInOrderOfImportance) {
  ProgressState half = state_of(524288, 1048576, 2.0);
  // The bar takes the room the rest leaves, up to 30 cells.
  EXPECT_EQ(progress_line("f", half, 80),
            "f   50% [############-------------]  512.0 KiB / 1.0 MiB  "
            "256.0 KiB/s  0:02 left");
  EXPECT_EQ(progress_line("f", half, 120),
            "f   50% [###############---------------]  512.0 KiB / 1.0 MiB  "
            "256.0 KiB/s  0:02 left");
  // Without room for a bar: no bar, then no time left, then no rate.
  EXPECT_EQ(progress_line("f", half, 52),
            "f   50%  512.0 KiB / 1.0 MiB  256.0 KiB/s  0:02 left");
  EXPECT_EQ(progress_line("f", half, 42),
            "f   50%  512.0 KiB / 1.0 MiB  256.0 KiB/s");
  EXPECT_EQ(progress_line("f", half, 30), "f   50%  512.0 KiB / 1.0 MiB");
  // An unknown total shows no percentage.
  EXPECT_EQ(progress_line("u", state_of(300, -1, 1.0), 120),
            "u  300 B  300 B/s");
  // Done means 100%, also past a total that was measured low.
  EXPECT_NE(
      progress_line("o", state_of(1200, 1000, 1.0, 4), 120).find(" 100% ["),
      std::string::npos);
}

TEST(ProgressLine, TreesCountFilesAndSayWhenMeasuring) {
  EXPECT_NE(progress_line("t", state_of(300, 1000, 3.0, 3, 311), 120)
                .find("300 B / 1000 B  3/311 files  100 B/s  0:07 left"),
            std::string::npos);
  EXPECT_NE(progress_line("t", state_of(300, 1000, 3.0, 1), 120)
                .find("300 B / 1000 B  1 file  100 B/s"),
            std::string::npos);
  ProgressState measuring;
  measuring.files = 0;
  measuring.measuring_seconds = 19.7;
  EXPECT_EQ(progress_line("DCIM", measuring, 80), "DCIM  measuring\u2026 19 s");
}

TEST(ProgressLine, EstimatesOnlyOnceTheyMeanSomething) {
  // Too early for a rate, then for a time left.
  EXPECT_EQ(progress_line("f", state_of(1000, 100000000, 0.2), 80),
            "f    0% [------------------------------]  1000 B / 95.4 MiB");
  std::string early = progress_line("f", state_of(5000, 100000000, 1.0), 80);
  EXPECT_NE(early.find("4.9 KiB/s"), std::string::npos) << early;
  EXPECT_EQ(early.find("left"), std::string::npos) << early;
  // An estimate beyond a hundred hours says nothing, so none is shown.
  std::string slow = progress_line("f", state_of(243, 200000000000LL, 3.0), 80);
  EXPECT_EQ(slow.find("left"), std::string::npos) << slow;
  EXPECT_NE(progress_line("f", state_of(50000000, 100000000, 2.0), 120)
                .find("23.8 MiB/s  0:02 left"),
            std::string::npos);
}

TEST(DisplayWidth, CountsTerminalColumnsNotBytes) {
  struct Case {
    const char *text;
    size_t columns;
  };
  const Case cases[] = {
      {"", 0},
      {"iPhone12,1", 10},
      {"T\u00ebst", 4},    // a precomposed accent
      {"Te\u0308st", 4},   // a combining one
      {"\u96fb\u8a71", 4}, // two CJK ideographs
      {"\uff21", 2},       // a full-width letter
      {"\xed\x95\x9c", 2}, // a Hangul syllable
      {"\U0001f4f1", 2},   // an emoji
      {"\u2713", 1},       // a check mark, not wide
      {"a\u200bb", 2},     // a zero-width space
      {"\xff\xfe", 2},     // bytes that are not UTF-8
      {"\xe6\x97", 2},     // a character cut short
  };
  for (const Case &c : cases)
    EXPECT_EQ(display_width(c.text), c.columns) << c.text;
}

TEST(ResultText, SaysWhatEachResultMeans) {
  struct Case {
    LibraryCall call;
    int result;
    const char *text;
  };
  const Case cases[] = {
      // The library's own results mean different things per call.
      {LibraryCall::AFCGetFile, -1,
       "AFCGetFile returned -1: the device file has no size in its "
       "information (or one that is not a number), fewer bytes arrived than "
       "that size (a read delivered nothing, or the file was cut short "
       "during the copy) or more, or the local destination cannot be opened "
       "or written"},
      {LibraryCall::AFCPutFile, -1,
       "AFCPutFile returned -1: the local source cannot be opened or read"},
      {LibraryCall::AFCUploadDir, -2,
       "AFCUploadDir returned -2: a local directory cannot be listed"},
      {LibraryCall::AFCGetFile, -22,
       "AFCGetFile returned -22: cancelled; the partly written local file was "
       "deleted"},
      {LibraryCall::IOSConnect, -2,
       "IOSConnect returned -2: the device is locked with a passcode and "
       "refused to pair: unlock it and try again"},
      {LibraryCall::GetOtherModeProductType, -2,
       "GetOtherModeProductType returned -2: the device's product code is not "
       "in the product table"},
      // Platform statuses, whichever call passes them on.
      {LibraryCall::AFCMkdir, 16,
       "AFCMkdir returned 16: the path already exists on the device"},
      {LibraryCall::AFCDeleteFile, 33,
       "AFCDeleteFile returned 33: the directory is not empty"},
      {LibraryCall::AFCGetFileInfoEx, 27,
       "AFCGetFileInfoEx returned 27: an unknown status of the device "
       "platform"},
      {LibraryCall::intorecovery, static_cast<int>(0xe800001a),
       "intorecovery returned -402653158 (0xe800001a): the device is locked "
       "with a passcode"},
      {LibraryCall::outrecovery, static_cast<int>(0xe8030001),
       "outrecovery returned -402456575 (0xe8030001): recovery mode: no such "
       "device"},
      {LibraryCall::AFCGetFile, static_cast<int>(0xe8020003),
       "AFCGetFile returned -402522109 (0xe8020003): device link: the device "
       "is gone"},
      {LibraryCall::AFCGetFile, static_cast<int>(0xe8017777),
       "AFCGetFile returned -402557065 (0xe8017777): lockdown: error -30583"},
      // Opening a service: a status, or none written.
      {LibraryCall::AFCCreateManager, static_cast<int>(0xe8010015),
       "AFCCreateManager gave no connection, status -402587627 (0xe8010015): "
       "lockdown: the device does not know this computer (unknown host ID)"},
      {LibraryCall::CRASHCreateManager, 0,
       "CRASHCreateManager gave no connection: the device's crash-report "
       "service could not be reached (the device could not be connected, or "
       "it offered only an encrypted service)"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(describe_result(c.call, c.result), c.text);
  EXPECT_NE(platform_status_words(static_cast<int>(0xe805006f))
                .find("(is usbmuxd running?)"),
            std::string::npos);
}

// The session start's status, as the bring-up printed it: the last such
// line counts, and anything that is not a whole 32-bit number is none.
TEST(BringUpLines, GiveTheSessionStatus) {
  struct Case {
    const char *lines;
    std::optional<int32_t> status;
  };
  const Case cases[] = {
      {"[RET]AMDeviceConnect() = 0\n[RET]AMDeviceIsPaired() = 1\n"
       "[RET]AMDeviceValidatePairing() = 0\n"
       "[RET]AMDeviceStartSession() = -402653158\n",
       -402653158},
      {"[RET]AMDeviceStartSession() = 5\nWait for iphone ..\n"
       "[RET]AMDeviceStartSession() = 0\n",
       0},
      {"[RET]AMDeviceStartSession() = -402653158", -402653158},
      {"", std::nullopt},
      {"[RET]AMDeviceConnect() = 0\n[RET]AMDeviceIsPaired() = 0\n",
       std::nullopt},
      {"[RET]AMDeviceStartSession() = \n", std::nullopt},
      {"[RET]AMDeviceStartSession() = 12x\n", std::nullopt},
      {"[RET]AMDeviceStartSession() = 99999999999\n", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(session_status_in(c.lines), c.status);
  }
  BringUp refused{-1, static_cast<int32_t>(kStatusPasswordProtected)};
  EXPECT_TRUE(refused.locked_since_restart());
  BringUp open_but_locked{-3, static_cast<int32_t>(kStatusPasswordProtected)};
  EXPECT_FALSE(open_but_locked.locked_since_restart());
  BringUp not_paired{-1, std::nullopt};
  EXPECT_FALSE(not_paired.locked_since_restart());
}

// A device names its entries itself: only a plain name may be joined to a
// path, and a name with control characters must not reach a terminal raw.
TEST(DeviceNames, PlainNamesAndWhatATerminalShows) {
  struct Case {
    const char *name;
    bool plain;
    const char *shown;
  };
  const Case cases[] = {
      {"IMG_0001.JPG", true, "IMG_0001.JPG"},
      {"Été 電話", true, "Été 電話"},
      {"", false, "\"\""},
      {".", false, "."},
      {"..", false, ".."},
      {"../escape", false, "../escape"},
      {"a/b", false, "a/b"},
      {"...", true, "..."},
      {"new\nline", true, "\"new\\x0aline\""},
      {"\x1b[2J", true, "\"\\x1b[2J\""},
      {"bad \xff byte", true, "\"bad \\xff byte\""},
      {"say \"hi\"", true, "\"say \\\"hi\\\"\""},
      {" padded ", true, "\" padded \""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(is_plain_name(c.name), c.plain) << c.name;
    EXPECT_EQ(shown_name(c.name), c.shown) << c.name;
  }
  EXPECT_EQ(join_device_path("/", "a"), "/a");
  EXPECT_EQ(join_device_path("/DCIM", "a"), "/DCIM/a");
  EXPECT_EQ(trimmed_device_path("/DCIM//"), "/DCIM");
  EXPECT_EQ(trimmed_device_path("///"), "/");
}

TEST(Ecid, AsListShowsItAndAsPeopleTypeIt) {
  const unsigned long long ecid = 0x1a2b3c4d5e00ULL;
  EXPECT_EQ(ecid_text(ecid), "0x00001a2b3c4d5e00");
  struct Case {
    const char *text;
    bool names;
  };
  const Case cases[] = {
      {"0x00001a2b3c4d5e00", true},
      {"0x1A2B3C4D5E00", true},
      {"28772997619200", true},
      {"1a2b3c4d5e00", true},
      {"0x1a2b3c4d5e01", false},
      {"28772997619201", false},
      {"", false},
      {"0x", false},
      {"0x1a2b3c4d5e00z", false},
      {"-28772997619200", false},
      {"0x11a2b3c4d5e00000000", false}, // beyond 64 bits
  };
  for (const Case &c : cases)
    EXPECT_EQ(names_ecid(c.text, ecid), c.names) << c.text;
}

TEST(DeviceValues, NestedValuesInTextAndJson) {
  using Kind = DeviceValue::Kind;
  DeviceValue one;
  one.kind = Kind::integer;
  one.integer = 1;
  DeviceValue yes;
  yes.kind = Kind::boolean;
  yes.integer = 1;
  DeviceValue text;
  text.kind = Kind::string;
  text.text = "x";
  DeviceValue array;
  array.kind = Kind::array;
  array.items = {one, text};
  DeviceValue inner;
  inner.kind = Kind::dictionary;
  inner.members = {{"Flag", yes}, {"List", array}};
  DeviceValue empty;
  empty.kind = Kind::array;
  DeviceValue top;
  top.kind = Kind::dictionary;
  top.members = {{"Inner", inner}, {"Empty", empty}};
  DeviceValue list_of_dictionaries;
  list_of_dictionaries.kind = Kind::array;
  list_of_dictionaries.items = {inner};

  EXPECT_EQ(device_value_json(top).dump(),
            R"({"Inner":{"Flag":true,"List":[1,"x"]},"Empty":[]})");
  char buffer[512] = {0};
  FILE *out = fmemopen(buffer, sizeof buffer, "w");
  ASSERT_NE(out, nullptr);
  print_device_value(out, "Top", top);
  print_device_value(out, "Items", list_of_dictionaries);
  fclose(out);
  EXPECT_STREQ(buffer, "Top:\n"
                       "  Inner:\n"
                       "    Flag: true\n"
                       "    List:\n"
                       "      - 1\n"
                       "      - x\n"
                       "  Empty: []\n"
                       "Items:\n"
                       "  -\n"
                       "    Flag: true\n"
                       "    List:\n"
                       "      - 1\n"
                       "      - x\n");
  EXPECT_EQ(member_of(top, "Empty"), &top.members[1].second);
  EXPECT_EQ(member_of(top, "Missing"), nullptr);
  EXPECT_EQ(member_of(one, "Inner"), nullptr);
}

} // namespace
} // namespace lumafex_tool
