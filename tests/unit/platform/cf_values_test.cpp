// SPDX-License-Identifier: LGPL-2.1-or-later
// Device values (libplist nodes, as the device's answers are read) turned
// into CoreFoundation objects, and CoreFoundation strings into UTF-8.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "cf_values.h"

namespace lumafex::imobiledevice {
namespace {

struct Node {
  plist_t node;
  explicit Node(plist_t n) : node(n) {}
  ~Node() { plist_free(node); }
};

struct Object {
  CFTypeRef object;
  explicit Object(CFTypeRef o) : object(o) {}
  ~Object() {
    if (object != nullptr)
      CFRelease(object);
  }
};

// A binary property list holding one date, as a device sends it: seconds
// since 2001-01-01 as a big-endian double. libplist's own date calls
// differ between its versions; its binary reader does not.
plist_t binary_date(double seconds) {
  uint64_t bits = 0;
  memcpy(&bits, &seconds, sizeof bits);
  std::vector<char> bytes = {'b', 'p', 'l', 'i', 's', 't', '0', '0', '\x33'};
  for (int shift = 56; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<char>((bits >> shift) & 0xff));
  bytes.push_back(8); // the offset table: the one object starts at 8
  const char trailer[] = {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1,
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 17};
  bytes.insert(bytes.end(), trailer, trailer + sizeof trailer);
  plist_t date = nullptr;
  plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &date);
  return date;
}

TEST(CfValues, DatesKeepTheirFractionOfASecond) {
  for (double seconds : {0.0, 1.5, 791553600.25, 791553600.125, -86400.5,
                         -978307200.0, 2000000000.75}) {
    SCOPED_TRACE(seconds);
    Node date(binary_date(seconds));
    ASSERT_NE(date.node, nullptr);
    ASSERT_EQ(plist_get_node_type(date.node), PLIST_DATE);
    Object value(cf_value_of(date.node));
    ASSERT_NE(value.object, nullptr);
    ASSERT_EQ(CFGetTypeID(value.object), CFDateGetTypeID());
    EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(value.object)),
              seconds);
  }
}

TEST(CfValues, RealsKeepEveryBit) {
  for (double real : {0.1, -2.5, 3600.0, 1.7976931348623157e308}) {
    SCOPED_TRACE(real);
    Node node(plist_new_real(real));
    Object value(cf_value_of(node.node));
    ASSERT_NE(value.object, nullptr);
    auto number = static_cast<CFNumberRef>(value.object);
    EXPECT_TRUE(CFNumberIsFloatType(number));
    double back = 0;
    CFNumberGetValue(number, kCFNumberDoubleType, &back);
    EXPECT_EQ(back, real);
  }
}

TEST(CfValues, IntegersAreSigned64Bit) {
  struct Case {
    uint64_t stored;
    int64_t read;
  } cases[] = {{0, 0},
               {1234567890123, 1234567890123},
               {uint64_t{INT64_MAX}, INT64_MAX},
               {UINT64_MAX, -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    Node node(plist_new_uint(c.stored));
    Object value(cf_value_of(node.node));
    ASSERT_NE(value.object, nullptr);
    auto number = static_cast<CFNumberRef>(value.object);
    EXPECT_FALSE(CFNumberIsFloatType(number));
    int64_t back = 0;
    CFNumberGetValue(number, kCFNumberSInt64Type, &back);
    EXPECT_EQ(back, c.read);
  }
}

TEST(CfValues, StringsBooleansAndData) {
  const char name[] = "Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\xb1";
  Node string(plist_new_string(name));
  Object text(cf_value_of(string.node));
  ASSERT_NE(text.object, nullptr);
  EXPECT_EQ(text_of(static_cast<CFStringRef>(text.object)), name);

  Node truth(plist_new_bool(1));
  Object boolean(cf_value_of(truth.node));
  EXPECT_EQ(boolean.object, kCFBooleanTrue);
  Node falsity(plist_new_bool(0));
  Object no(cf_value_of(falsity.node));
  EXPECT_EQ(no.object, kCFBooleanFalse);

  const char bytes[] = {'\x00', '\xff', 'k', '\x00'};
  Node data(plist_new_data(bytes, sizeof bytes));
  Object blob(cf_value_of(data.node));
  ASSERT_NE(blob.object, nullptr);
  auto cf_data = static_cast<CFDataRef>(blob.object);
  ASSERT_EQ(CFDataGetLength(cf_data), 4);
  EXPECT_EQ(memcmp(CFDataGetBytePtr(cf_data), bytes, 4), 0);
}

TEST(CfValues, ContainersAndTextThatIsNotUtf8HaveNoObject) {
  Node array(plist_new_array());
  Node dict(plist_new_dict());
  Node bad_text(plist_new_string("\xff\xfe"));
  EXPECT_EQ(cf_value_of(array.node), nullptr);
  EXPECT_EQ(cf_value_of(dict.node), nullptr);
  EXPECT_EQ(cf_value_of(bad_text.node), nullptr);
  EXPECT_EQ(cf_value_of(nullptr), nullptr);
}

// Three bytes of UTF-8 for one UTF-16 unit is the widest a character that
// is not a surrogate pair gets.
TEST(CfValues, TextOfWideCharacters) {
  for (const char *text : {"", "iPhone", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
                           "\xf0\x9f\x93\xb1\xf0\x9f\x93\xb1"}) {
    Object string(
        CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8));
    EXPECT_EQ(text_of(static_cast<CFStringRef>(string.object)), text);
  }
  EXPECT_EQ(text_of(nullptr), std::nullopt);
}

} // namespace
} // namespace lumafex::imobiledevice
