// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading device properties into a value list, and releasing the list.
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "device_test_support.h"

namespace lumafex_device_test {
namespace {

using Text = std::optional<std::string>;

Text entry(const char *value) {
  return value == nullptr ? Text{} : Text{value};
}

class PropertiesTest : public DeviceTest {
protected:
  void SetUp() override {
    DeviceTest::SetUp();
    device_ = fake::add_device("phone");
    fake::state(device_).values = {{"DeviceName", std::string("Anna's")},
                                   {"ProductType", std::string("iPhone9,1")}};
  }
  AMDeviceRef device_ = nullptr;
};

struct ValueCase {
  const char *name;
  fake::Value value;
  Text text;
};

class ValueTextTest : public PropertiesTest,
                      public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValueTextTest, ComesBackAsText) {
  fake::state(device_).values["Key"] = GetParam().value;
  const char *keys[] = {"Key", nullptr};
  char *values[] = {nullptr, nullptr};

  printed_by([&] { GetDeviceInfo(device_, keys, values); });
  EXPECT_EQ(entry(values[0]), GetParam().text);
  FreeDeviceInfo(values);
}

using Bytes = std::vector<uint8_t>;
const ValueCase kValueCases[] = {
    {"Ascii", std::string("iPhone9,1"), "iPhone9,1"},
    {"Empty", std::string(), ""},
    {"NonAscii", std::string("Zo\xc3\xab \xe6\x97\xa5 \xf0\x9f\x98\x80"),
     "Zo\xc3\xab \xe6\x97\xa5 \xf0\x9f\x98\x80"},
    // Three bytes for each UTF-16 unit, the most a unit takes.
    {"ThreeByteCharacters", std::string("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"),
     "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
    {"Integer", int64_t{6300000000000000}, "6300000000000000"},
    {"NegativeInteger", int64_t{-5}, "-5"},
    {"LargestInteger", int64_t{INT64_MAX}, "9223372036854775807"},
    {"True", true, "true"},
    {"False", false, "false"},
    {"NoBytes", Bytes{}, ""},
    {"OneByte", Bytes{0x4d}, "TQ=="},
    {"TwoBytes", Bytes{0x4d, 0x61}, "TWE="},
    {"ThreeBytes", Bytes{0x4d, 0x61, 0x6e}, "TWFu"},
    {"HighBytes", Bytes{0xff, 0xfe, 0x00, 0x3f}, "//4APw=="},
    {"WholeDate", 700000000.0, "700000000"},
    {"NegativeDate", -86400.0, "-86400"},
    {"FractionalDate", 1.5, "1.5"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, ValueTextTest, ::testing::ValuesIn(kValueCases),
                         [](const auto &info) { return info.param.name; });

TEST_F(PropertiesTest, ReadsEachKeyThenEndsTheSession) {
  const char *keys[] = {"DeviceName", "NoSuchKey", "ProductType", nullptr};
  char *values[] = {nullptr, nullptr, nullptr, nullptr};
  AMDeviceConnect(device_);
  AMDeviceValidatePairing(device_);
  AMDeviceStartSession(device_);
  fake::clear_calls();

  int result = -1;
  EXPECT_EQ(printed_by([&] { result = GetDeviceInfo(device_, keys, values); }),
            "");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(
      fake::call_names(),
      (std::vector<std::string>{"AMDeviceStartSession", "AMDeviceCopyValue",
                                "AMDeviceCopyValue", "AMDeviceCopyValue",
                                "AMDeviceStopSession", "AMDeviceDisconnect"}));
  EXPECT_EQ(fake::calls_of({"AMDeviceCopyValue"}),
            (std::vector<std::string>{
                "AMDeviceCopyValue(phone, (null), DeviceName)",
                "AMDeviceCopyValue(phone, (null), NoSuchKey)",
                "AMDeviceCopyValue(phone, (null), ProductType)"}));
  EXPECT_EQ(entry(values[0]), "Anna's");
  EXPECT_EQ(entry(values[1]), std::nullopt);
  EXPECT_EQ(entry(values[2]), "iPhone9,1");
  EXPECT_FALSE(fake::state(device_).session);
  EXPECT_FALSE(fake::state(device_).connected);

  // The string after the gap is released too (LeakSanitizer checks that),
  // and its entry cleared, so a host that frees it as well frees null.
  FreeDeviceInfo(values);
  EXPECT_EQ(values[2], nullptr);
  std::free(values[2]);
}

TEST_F(PropertiesTest, EmptyKeyListStillBringsUpAndEndsTheSession) {
  const char *keys[] = {nullptr};
  char untouched = 0;
  char *values[] = {&untouched};

  int result = -1;
  std::string printed =
      printed_by([&] { result = GetDeviceInfo(device_, keys, values); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(values[0], &untouched);
  EXPECT_EQ(printed, "[RET]AMDeviceConnect() = 0\n"
                     "[RET]AMDeviceIsPaired() = 1\n"
                     "[RET]AMDeviceValidatePairing() = 0\n"
                     "[RET]AMDeviceStartSession() = 0\n");
  // The bring-up's own tear-down, then the end of the session.
  EXPECT_EQ(fake::call_names(),
            (std::vector<std::string>{
                "AMDeviceStartSession", "AMDeviceStopSession",
                "AMDeviceDisconnect", "AMDeviceConnect", "AMDeviceIsPaired",
                "AMDeviceValidatePairing", "AMDeviceStartSession",
                "AMDeviceStartService", "PlatformServiceHandleClose",
                "AMDeviceStopSession", "AMDeviceDisconnect"}));
  EXPECT_FALSE(fake::state(device_).connected);
}

TEST_F(PropertiesTest, AMissingListIsReadAsAnEmptyOne) {
  const char *keys[] = {"DeviceName", nullptr};
  char *values[] = {nullptr, nullptr};
  struct Case {
    const char *name;
    const char *const *keys;
    char **values;
  };
  const Case cases[] = {{"no keys", nullptr, values},
                        {"no values", keys, nullptr},
                        {"neither", nullptr, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::clear_calls();
    int result = -1;
    printed_by([&] { result = GetDeviceInfo(device_, c.keys, c.values); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(values[0], nullptr);
    EXPECT_EQ(fake::calls_of({"AMDeviceCopyValue"}),
              std::vector<std::string>{});
    EXPECT_FALSE(fake::state(device_).connected);
  }
}

TEST_F(PropertiesTest, DeviceThatDidNotComeUpIsStillAskedAndDisconnected) {
  fake::fail("AMDeviceConnect", fake::kNotConnected);
  const char *keys[] = {"DeviceName", "ProductType", nullptr};
  char *values[] = {nullptr, nullptr, nullptr};

  printed_by([&] { GetDeviceInfo(device_, keys, values); });
  EXPECT_EQ(fake::calls_of({"AMDeviceCopyValue"}).size(), 2u);
  EXPECT_FALSE(fake::state(device_).session);
  EXPECT_FALSE(fake::state(device_).connected);
  FreeDeviceInfo(values);
}

TEST_F(PropertiesTest, KeyThatIsNotUtf8NamesNoProperty) {
  const char *keys[] = {"\xff\xfe", "DeviceName", nullptr};
  char *values[] = {nullptr, nullptr, nullptr};

  printed_by([&] { GetDeviceInfo(device_, keys, values); });
  EXPECT_EQ(entry(values[0]), std::nullopt);
  EXPECT_EQ(entry(values[1]), "Anna's");
  EXPECT_EQ(fake::calls_of({"AMDeviceCopyValue"}),
            (std::vector<std::string>{
                "AMDeviceCopyValue(phone, (null), DeviceName)"}));
  FreeDeviceInfo(values);
}

// FreeDeviceInfo on lists the library did not fill as they are now: only the
// entries before the first null are the library's to free. Under the
// sanitizer build a wrong free() shows up as a double free.
TEST_F(PropertiesTest, ListNeverFilledIsFreedUpToTheFirstNull) {
  char *values[] = {strdup("a"), nullptr, strdup("c"), nullptr};
  char *host_string = values[2];

  FreeDeviceInfo(values);
  EXPECT_EQ(values[2], host_string);
  EXPECT_STREQ(values[2], "c");
  std::free(host_string);

  char *starts_empty[] = {nullptr, strdup("b"), nullptr};
  FreeDeviceInfo(starts_empty);
  EXPECT_STREQ(starts_empty[1], "b");
  std::free(starts_empty[1]);
}

TEST_F(PropertiesTest, RefillingAListForgetsWhatTheHostFreedItself) {
  const char *three_keys[] = {"DeviceName", "NoSuchKey", "ProductType",
                              nullptr};
  char *values[] = {nullptr, nullptr, nullptr, nullptr};
  printed_by([&] { GetDeviceInfo(device_, three_keys, values); });
  char *freed_by_host = values[2];
  for (char *value : values)
    std::free(value);

  // Filled again with one key; the host ends the list after it. Entry 2
  // still holds the string the host freed and must be left alone.
  const char *one_key[] = {"DeviceName", nullptr};
  values[1] = nullptr;
  printed_by([&] { GetDeviceInfo(device_, one_key, values); });
  FreeDeviceInfo(values);
  EXPECT_EQ(values[2], freed_by_host);
}

TEST_F(PropertiesTest, EntryTheHostReplacedIsNotFreed) {
  const char *keys[] = {"NoSuchKey", "ProductType", nullptr};
  char *values[] = {nullptr, nullptr, nullptr};
  printed_by([&] { GetDeviceInfo(device_, keys, values); });
  std::free(values[1]);
  char *host_string = strdup("mine");
  values[1] = host_string;

  FreeDeviceInfo(values);
  EXPECT_EQ(values[1], host_string);
  EXPECT_STREQ(values[1], "mine");
  std::free(host_string);
}

// What a host gets when malloc hands the freed block straight back to a
// string of its own of the same size, as glibc's does: the address that
// was written there, with another text. The block is reused here without
// freeing it, so that the case does not depend on the allocator
// (AddressSanitizer never hands a freed block back at once). Freeing it in
// FreeDeviceInfo would free the host's string.
TEST_F(PropertiesTest, SameSizeStringTheHostPutAtTheSameAddressIsNotFreed) {
  const char *keys[] = {"NoSuchKey", "ProductType", nullptr};
  char *values[] = {nullptr, nullptr, nullptr};
  printed_by([&] { GetDeviceInfo(device_, keys, values); });
  char *block = values[1];
  ASSERT_STREQ(block, "iPhone9,1");
  std::strcpy(block, "host text");

  FreeDeviceInfo(values);
  EXPECT_EQ(values[1], block);
  EXPECT_STREQ(values[1], "host text");
  std::free(block);
}

// Lumafex.h: the strings after a gap are remembered for the 256 lists
// filled most recently.
TEST_F(PropertiesTest, OnlyThe256ListsFilledLastAreRemembered) {
  const char *keys[] = {"NoSuchKey", "ProductType", nullptr};
  std::vector<std::array<char *, 3>> lists(257);
  for (std::array<char *, 3> &list : lists)
    printed_by([&] { GetDeviceInfo(device_, keys, list.data()); });

  // The first list filled is forgotten: only what precedes its gap (here
  // nothing) is freed, and its string stays the host's.
  char *oldest = lists[0][1];
  FreeDeviceInfo(lists[0].data());
  EXPECT_EQ(lists[0][1], oldest);
  EXPECT_STREQ(oldest, "iPhone9,1");
  std::free(oldest);

  // Every later one is still remembered (LeakSanitizer checks that each
  // string is freed).
  for (size_t i = 1; i < lists.size(); ++i) {
    FreeDeviceInfo(lists[i].data());
    EXPECT_EQ(lists[i][1], nullptr) << i;
  }
}

} // namespace
} // namespace lumafex_device_test
