// SPDX-License-Identifier: LGPL-2.1-or-later
// The CoreFoundation subset: string lengths in UTF-16 units, strict UTF-8,
// bounded copies out, and the value kinds a device can answer with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CoreFoundation.h"

namespace {

struct Owned {
  CFTypeRef object;
  explicit Owned(CFTypeRef o) : object(o) {}
  ~Owned() {
    if (object != nullptr)
      CFRelease(object);
  }
  CFStringRef string() const { return static_cast<CFStringRef>(object); }
};

TEST(CFString, LengthCountsUtf16CodeUnits) {
  struct Case {
    const char *text;
    CFIndex units;
  } cases[] = {
      {"", 0},
      {"iPhone9,1", 9},
      {"caf\xc3\xa9", 4},              // 2-byte sequence: 1 unit
      {"\xe4\xb8\xad\xe6\x96\x87", 2}, // two 3-byte sequences
      {"\xf0\x9f\x98\x80", 2},         // 4-byte sequence: a surrogate pair
      {"a\xf0\x9f\x98\x80"
       "b",
       4},
  };
  for (const Case &c : cases) {
    Owned s(CFStringCreateWithCString(nullptr, c.text, kCFStringEncodingUTF8));
    ASSERT_NE(s.object, nullptr) << c.text;
    EXPECT_EQ(CFStringGetLength(s.string()), c.units) << c.text;
    EXPECT_EQ(CFGetTypeID(s.object), CFStringGetTypeID());
  }
}

TEST(CFString, InvalidUtf8IsRefused) {
  const char *cases[] = {
      "\x80",             // continuation without a lead
      "\xc3",             // cut short
      "\xe4\xb8",         // cut short
      "\xc0\xaf",         // overlong "/"
      "\xed\xa0\x80",     // a UTF-16 surrogate
      "\xf4\x90\x80\x80", // above U+10FFFF
      "\xff",
  };
  for (const char *text : cases)
    EXPECT_EQ(CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8),
              nullptr)
        << testing::PrintToString(std::string(text));
}

TEST(CFString, GetCStringNeedsRoomForTheTerminator) {
  Owned s(CFStringCreateWithCString(nullptr, "caf\xc3\xa9",
                                    kCFStringEncodingUTF8)); // 5 bytes
  struct Case {
    CFIndex size;
    bool fits;
  } cases[] = {{0, false}, {1, false}, {5, false}, {6, true}, {17, true}};
  for (const Case &c : cases) {
    std::vector<char> buffer(20, '#');
    EXPECT_EQ(CFStringGetCString(s.string(), buffer.data(), c.size,
                                 kCFStringEncodingUTF8) != 0,
              c.fits)
        << c.size;
    if (c.fits) {
      EXPECT_STREQ(buffer.data(), "caf\xc3\xa9");
    }
    // Nothing at or past the given size is ever touched.
    for (size_t i = static_cast<size_t>(c.size); i < buffer.size(); ++i)
      ASSERT_EQ(buffer[i], '#') << "size " << c.size << " byte " << i;
  }
}

TEST(CFString, ConstantStringsAreInternedAndImmortal) {
  CFStringRef a = CFSTR("com.apple.afc");
  EXPECT_EQ(a, CFSTR("com.apple.afc"));
  EXPECT_NE(a, CFSTR("com.apple.crashreportcopymobile"));
  for (int i = 0; i < 3; ++i)
    CFRelease(a); // must not free it
  char buffer[32];
  ASSERT_TRUE(
      CFStringGetCString(a, buffer, sizeof buffer, kCFStringEncodingUTF8));
  EXPECT_STREQ(buffer, "com.apple.afc");
}

TEST(CFValues, RoundTripEveryKind) {
  const int64_t big = 0x123456789LL;
  Owned number(CFNumberCreate(nullptr, kCFNumberSInt64Type, &big));
  int64_t back = 0;
  EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(number.object),
                               kCFNumberSInt64Type, &back));
  EXPECT_EQ(back, big);
  int32_t narrow = 0; // does not fit: reported as inexact
  EXPECT_FALSE(CFNumberGetValue(static_cast<CFNumberRef>(number.object),
                                kCFNumberSInt32Type, &narrow));

  EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
  EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
  EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
  CFRelease(kCFBooleanTrue); // immortal
  EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));

  const uint8_t bytes[] = {0, 1, 2, 255};
  Owned data(CFDataCreate(nullptr, bytes, sizeof bytes));
  auto data_ref = static_cast<CFDataRef>(data.object);
  ASSERT_EQ(CFDataGetLength(data_ref), 4);
  EXPECT_EQ(std::memcmp(CFDataGetBytePtr(data_ref), bytes, 4), 0);

  Owned date(CFDateCreate(nullptr, 12.5));
  EXPECT_EQ(CFGetTypeID(date.object), CFDateGetTypeID());
  EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(date.object)), 12.5);
}

TEST(CFValues, RetainKeepsAnObjectAliveUntilTheLastRelease) {
  CFStringRef s =
      CFStringCreateWithCString(nullptr, "kept", kCFStringEncodingUTF8);
  CFRetain(s);
  CFRelease(s);
  EXPECT_EQ(CFStringGetLength(s), 4); // still alive (ASan would object)
  CFRelease(s);
}

} // namespace
