// SPDX-License-Identifier: LGPL-2.1-or-later
// Numbers as text: integers in decimal, reals with as many digits as it
// takes to read the same double back, dates whole where they can be.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "CoreFoundation.h"
#include "device/value_text.h"

namespace {

std::string text_of(CFTypeRef value) {
  char *text = lumafex::device::value_to_text(value);
  CFRelease(value);
  std::string result = text != nullptr ? text : "(null)";
  std::free(text);
  return result;
}

std::string real_text(double real) {
  return text_of(CFNumberCreate(nullptr, kCFNumberDoubleType, &real));
}

std::string date_text(double seconds) {
  return text_of(CFDateCreate(nullptr, seconds));
}

TEST(ValueText, RealsReadBackAsTheSameDouble) {
  EXPECT_EQ(real_text(0.1), "0.10000000000000001");
  EXPECT_EQ(real_text(-2.5), "-2.5");
  EXPECT_EQ(real_text(3600.0), "3600");
  EXPECT_EQ(real_text(1770000000.123456), "1770000000.123456");
  EXPECT_EQ(real_text(1e300), "1.0000000000000001e+300");
}

TEST(ValueText, DatesAreWholeWhereTheyCanBe) {
  EXPECT_EQ(date_text(791553600.0), "791553600");
  EXPECT_EQ(date_text(791553600.25), "791553600.25");
  EXPECT_EQ(date_text(-0.5), "-0.5");
  EXPECT_EQ(date_text(1e19), "1e+19"); // beyond long long
}

} // namespace
