// SPDX-License-Identifier: LGPL-2.1-or-later
// A_TO_W: the environment's multibyte encoding to wide characters.
#include "Lumafex.h"

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <gtest/gtest.h>
#include <locale.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs with LC_ALL naming a UTF-8 locale while the process's own locale is
// "C", and puts the environment and that locale back afterwards.
class WideTextTest : public testing::Test {
protected:
  void SetUp() override {
    const char *previous = std::getenv("LC_ALL");
    had_lc_all_ = previous != nullptr;
    if (had_lc_all_)
      saved_lc_all_ = previous;
    saved_ctype_ = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_EQ(setenv("LC_ALL", "C.UTF-8", 1), 0);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  }
  void TearDown() override {
    if (had_lc_all_)
      setenv("LC_ALL", saved_lc_all_.c_str(), 1);
    else
      unsetenv("LC_ALL");
    std::setlocale(LC_CTYPE, saved_ctype_.c_str());
  }

  static std::string current_ctype() {
    return std::setlocale(LC_CTYPE, nullptr);
  }

private:
  bool had_lc_all_ = false;
  std::string saved_lc_all_;
  std::string saved_ctype_;
};

TEST_F(WideTextTest, NullGivesEmptyStringAndLeavesLocale) {
  EXPECT_EQ(A_TO_W(nullptr), std::wstring());
  EXPECT_EQ(current_ctype(), "C");
}

TEST_F(WideTextTest, ConvertsInTheEnvironmentsEncoding) {
  struct Case {
    const char *text;
    std::wstring wide;
  };
  for (const Case &c : {Case{"abc", L"abc"}, Case{"", L""},
                        Case{"\xe4\xb8\xad\xe6\x96\x87", L"\u4e2d\u6587"},
                        Case{"a\xf0\xa0\x80\x80", L"a\U00020000"},
                        // Conversion stops at the first invalid sequence.
                        Case{"ab\xff"
                             "cd",
                             L"ab"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(A_TO_W(c.text), c.wide);
  }
  // The conversion followed the environment; the process's locale and the
  // thread's stayed as they were.
  EXPECT_EQ(current_ctype(), "C");
  EXPECT_EQ(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
}

TEST_F(WideTextTest, ReadsTheEnvironmentOnEachCall) {
  const char text[] = "x\xe4\xb8\xad";
  ASSERT_EQ(setenv("LC_ALL", "C", 1), 0);
  EXPECT_EQ(A_TO_W(text), L"x"); // not ASCII: the conversion stops
  ASSERT_EQ(setenv("LC_ALL", "C.UTF-8", 1), 0);
  EXPECT_EQ(A_TO_W(text), L"x\u4e2d");
  // A locale the system does not have: the thread's own ("C") is used.
  ASSERT_EQ(setenv("LC_ALL", "no_SUCH.locale", 1), 0);
  EXPECT_EQ(A_TO_W(text), L"x");
}

TEST_F(WideTextTest, ConvertsOnManyThreadsAtOnce) {
  const std::string text = "x\xe4\xb8\xad\xe6\x96\x87";
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        if (A_TO_W(text.c_str()) != L"x\u4e2d\u6587")
          ++wrong;
    });
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(current_ctype(), "C");
}

} // namespace
